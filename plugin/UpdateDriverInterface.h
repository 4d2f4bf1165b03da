#pragma once

// The contract between the application and its update-driver plug-in.
//
// The application never links against the plug-in. It loads the shared
// library from its own plug-ins folder, requires the root object to carry
// this interface id, and calls the action by name:
//
//   QMetaObject::invokeMethod(driver, "checkForUpdates", Q_ARG(QObject *, nullptr));
//
// So the plug-in's whole interface is one QObject with one invokable slot,
// `void checkForUpdates(QObject *sender)`.

#define KIPPET_UPDATE_DRIVER_IID "com.wharfen.kippet.UpdateDriver/1"

namespace kippet::updatedriver {

// The plug-in's file name inside the application's plug-ins folder.
inline constexpr const char *fileName = "Updrift.so";
// The folder, next to the application's executable.
inline constexpr const char *folderName = "plugins";
// The action the application calls, and its normalised signature.
inline constexpr const char *actionName = "checkForUpdates";
inline constexpr const char *actionSignature = "checkForUpdates(QObject*)";

} // namespace kippet::updatedriver
