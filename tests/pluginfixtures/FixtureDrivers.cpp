// Stand-in update drivers for the loader's tests, one per shared library
// (chosen by the FIXTURE_KIND definition).

#include "plugin/UpdateDriverInterface.h"

#include <QObject>
#include <QtPlugin>

#if FIXTURE_KIND == 1
// Counts the calls it gets and keeps the last sender.
class RecordingDriver : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KIPPET_UPDATE_DRIVER_IID)
    Q_PROPERTY(int calls MEMBER m_calls)
    Q_PROPERTY(bool lastSenderWasNull MEMBER m_lastSenderWasNull)
public Q_SLOTS:
    void checkForUpdates(QObject *sender)
    {
        ++m_calls;
        m_lastSenderWasNull = sender == nullptr;
    }

private:
    int m_calls = 0;
    bool m_lastSenderWasNull = false;
};
#elif FIXTURE_KIND == 2
// A plug-in of another kind that happens to have an action of that name.
class ForeignPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.example.SomethingElse/1")
public Q_SLOTS:
    void checkForUpdates(QObject *) { qFatal("a foreign plug-in was called"); }
};
#elif FIXTURE_KIND == 3
// The right interface id, but no action.
class SilentDriver : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KIPPET_UPDATE_DRIVER_IID)
};
#elif FIXTURE_KIND == 4
// A working driver that says, as soon as its file is loaded, that it was.
class VariantDriver : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KIPPET_UPDATE_DRIVER_IID)
public Q_SLOTS:
    void checkForUpdates(QObject *) {}
};

namespace {
[[maybe_unused]] const bool announced = qputenv("KIPPET_FIXTURE_VARIANT_LOADED", "1");
}
#endif

#include "FixtureDrivers.moc"
