// Precompiled for the test executables.
#pragma once
#include "pch_widgets.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include "TestMain.h"
