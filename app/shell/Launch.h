#pragma once

// The application as the program starts it: its identity, the hand-over to
// a window that already runs, the options of the try-it mode, and the
// application itself with the second launches' arguments wired in. main()
// calls runApplication(); tests build the same application with
// launchApplication() and options of their own.

#include "app/shell/KippetApplication.h"

#include <QPointer>
#include <QStringList>

#include <memory>

namespace kippet::instance {
class SingleInstance;
}

namespace kippet::app {

// The variable that puts the application in its try-it mode: a PEM file
// with the certificate of the local test service that scripts/try.sh
// starts. Only while it is set does the application trust that certificate
// and follow the service's sign-in page itself instead of opening a browser.
inline constexpr const char *tryTrustAnchorVariable = "KIPPET_TRY_TRUST_ANCHOR";

// Names the running QApplication (settings, data folder, desktop entry).
void setApplicationIdentity();

// The options a normal run starts with: the defaults, or the try-it mode's
// when its variable is set. An error text when the try mode's certificate
// cannot be read.
struct LaunchOptions {
    ApplicationOptions options;
    QString error;
    // Set by launchApplication() to the application built (the try-it mode's
    // sign-in hands its callback to it).
    std::shared_ptr<QPointer<KippetApplication>> application;
};
LaunchOptions launchOptions();

// Builds the application, shows its window, connects the arguments of later
// launches (through `instance`, already primary; none in tests) and handles
// this launch's.
std::unique_ptr<KippetApplication> launchApplication(LaunchOptions launch, instance::SingleInstance *instance,
                                                     const QStringList &arguments);

// The whole program: main() returns what this returns.
int runApplication(int argc, char **argv);

} // namespace kippet::app
