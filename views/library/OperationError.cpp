#include "views/library/OperationError.h"

namespace kippet {

OperationError::OperationError(WharfenSyncController *sync, QObject *parent)
    : QObject(parent)
    , m_sync(sync)
{
    if (sync)
        connect(sync, &WharfenSyncController::errorMessageChanged, this, &OperationError::controllerErrorChanged);
}

void OperationError::set(const OptionalText &message)
{
    if (m_message == message)
        return;
    m_message = message;
    Q_EMIT changed();
}

void OperationError::begin()
{
    ++m_running;
    set(std::nullopt);
    // An operation clears the controller's error as it starts; one refused
    // by a check before that would otherwise set the same text again
    // unnoticed.
    if (m_sync && m_sync->errorMessage())
        m_sync->setErrorMessage(std::nullopt);
}

void OperationError::end()
{
    if (m_running > 0)
        --m_running;
}

void OperationError::controllerErrorChanged()
{
    if (m_running > 0 && m_sync)
        set(m_sync->errorMessage());
}

OperationError::Running::Running(OperationError *owner)
    : m_owner(owner)
{
    if (m_owner)
        m_owner->begin();
}

OperationError::Running::~Running()
{
    if (m_owner)
        m_owner->end();
}

} // namespace kippet

#include "moc_OperationError.cpp"
