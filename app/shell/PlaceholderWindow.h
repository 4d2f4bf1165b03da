#pragma once

#include <QMainWindow>

namespace kippet::app {

// The main window until the application shell takes its place.
class PlaceholderWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit PlaceholderWindow(QWidget *parent = nullptr);
};

} // namespace kippet::app
