#pragma once

#include <QMainWindow>

namespace kippet::app {

class UpdateDriver;

// The main window until the application shell takes its place.
class PlaceholderWindow : public QMainWindow {
    Q_OBJECT
public:
    // updateDriver: the loaded update plug-in, or null; it outlives the window.
    explicit PlaceholderWindow(UpdateDriver *updateDriver = nullptr, QWidget *parent = nullptr);
};

} // namespace kippet::app
