#pragma once

// The application as the program starts it: its identity, the hand-over to
// a window that already runs, the options of the try-it mode, and the
// application itself with the second launches' arguments wired in. main()
// calls runApplication(); tests build the same application with
// launchApplication() and options of their own.

#include "app/shell/KippetApplication.h"

#include <QMessageBox>
#include <QPointer>
#include <QStringList>

#include <memory>

namespace kippet::instance {
class SingleInstance;
}

namespace kippet::app {

// The command-line switch of the try-it mode that scripts/try.sh starts, and
// the variable that names, for that mode alone, a PEM file with the
// certificate of the local try-it service. Only with the switch does the
// application trust that certificate, and then only on connections to the
// service's own address (https on 127.0.0.1 and its port, as the settings
// name it), and follow the service's sign-in page itself instead of opening
// a browser. A normal run ignores the variable.
inline constexpr const char *tryItSwitch = "--try-it";
inline constexpr const char *tryTrustAnchorVariable = "KIPPET_TRY_TRUST_ANCHOR";

// Names the running QApplication (settings, data folder, desktop entry).
void setApplicationIdentity();

// The options a run starts with: the defaults, or the try-it mode's when
// tryIt (the switch was given). An error text when the try mode's
// certificate cannot be read or the service it names is not a local one.
struct LaunchOptions {
    ApplicationOptions options;
    QString error;
    // Set by launchApplication() to the application built (the try-it mode's
    // sign-in hands its callback to it).
    std::shared_ptr<QPointer<KippetApplication>> application;
};
LaunchOptions launchOptions(bool tryIt);

// The arguments of a launch without the try-it switch; tryIt says whether it
// was there.
QStringList withoutTryItSwitch(const QStringList &arguments, bool *tryIt);

// The box that reports a failed launch: its text is plain (no markup, no links).
std::unique_ptr<QMessageBox> launchErrorBox(const QString &text);

// Builds the application, shows its window, connects the arguments of later
// launches (through `instance`, already primary; none in tests) and handles
// this launch's.
std::unique_ptr<KippetApplication> launchApplication(LaunchOptions launch, instance::SingleInstance *instance,
                                                     const QStringList &arguments);

// The whole program: main() returns what this returns.
int runApplication(int argc, char **argv);

} // namespace kippet::app
