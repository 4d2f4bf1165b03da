#pragma once

// The try-it mode's service (tools/tryservice) as a process of the test, in
// the environment given: started, waited for until it answers, ended with
// the test.

#include <QDeadlineTimer>
#include <QProcess>
#include <QUrl>

namespace kippet::apptest {

class TryServiceProcess {
public:
    ~TryServiceProcess();
    // Starts it with the arguments; false (and the reason in error()) when it
    // does not say it is ready within 20 seconds.
    bool start(const QProcessEnvironment &environment, const QStringList &arguments);
    QUrl url() const { return m_url; }
    QString error() const { return m_error; }
    // The requests it received so far, one "METHOD /path" a line.
    QStringList requests()
    {
        m_log += QString::fromUtf8(m_process.readAllStandardError());
        return m_log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Ends it (asked first, then made to).
    void stop();

private:
    QProcess m_process;
    QUrl m_url;
    QString m_error;
    QString m_log;
};

// Ends a process the test started: asked first, then made to.
inline void endTestProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

inline TryServiceProcess::~TryServiceProcess() { endTestProcess(m_process); }

inline void TryServiceProcess::stop()
{
    requests();
    endTestProcess(m_process);
}

inline bool TryServiceProcess::start(const QProcessEnvironment &environment, const QStringList &arguments)
{
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral(KIPPET_TRYSERVICE_BINARY), arguments);
    if (!m_process.waitForStarted()) {
        m_error = m_process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(20000);
    QByteArray out;
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(100);
        out += m_process.readAllStandardOutput();
        const qsizetype at = out.indexOf("ready ");
        const qsizetype end = out.indexOf('\n', at);
        if (at >= 0 && end > at) {
            m_url = QUrl(QString::fromUtf8(out.mid(at + 6, end - at - 6)));
            return m_url.isValid();
        }
    }
    m_error = QString::fromUtf8(m_process.readAllStandardError());
    return false;
}

} // namespace kippet::apptest
