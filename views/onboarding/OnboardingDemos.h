#pragma once

// The two self-running mock-ups of the introduction. GenerateDemo imitates
// the Generate Codes sheet: a filled-in offer, count and expiry whose
// "Generate 500 Codes" turns into "Codes saved" with the activation
// countdown 1.4 s after it comes on screen or is clicked (at once under
// reduced motion). HandOutDemo switches between an in-person QR card and a
// message card above the three steps of handing out. Neither touches data.

#include "kit/KippetTheme.h"

#include <QObject>
#include <QWidget>

#include <chrono>
#include <functional>

class QButtonGroup;
class QLabel;
class QStackedWidget;

namespace kippet::onboarding {

// A plain-text label in that font and kit colour.
QLabel *textLabel(const QString &text, const QFont &font, const kit::DynamicColor &color, QWidget *parent = nullptr);

// The generate demo's state: every play() starts its own delay, which ends
// with the result shown; a later play() resets the result but does not stop
// an earlier delay. Destroying the state ends its delays.
class GenerateDemoState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool generated READ generated NOTIFY generatedChanged)
public:
    static constexpr std::chrono::milliseconds delay{1400};

    // `reduceMotion` is read at each play; none: the kit's motion preference.
    explicit GenerateDemoState(std::function<bool()> reduceMotion = {}, QObject *parent = nullptr);

    bool generated() const { return m_generated; }
    void play();

Q_SIGNALS:
    void generatedChanged();

private:
    void setGenerated(bool generated);

    std::function<bool()> m_reduceMotion;
    bool m_generated = false;
};

class GenerateDemo : public QWidget {
    Q_OBJECT
public:
    static inline const QString accessibleLabel = QStringLiteral(
        "Generate Codes with the offer, count and expiry filled in, then codes saved and activating");
    // The activation chip for a window (start, end); none: a plain stand-in.
    using ChipFactory = std::function<QWidget *(const QDateTime &start, const QDateTime &end, QWidget *parent)>;

    explicit GenerateDemo(ChipFactory chip = {}, QWidget *parent = nullptr);
    GenerateDemoState *state() const { return m_state; }
    QStackedWidget *actionArea() const { return m_action; }

protected:
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void showResult();

    GenerateDemoState *m_state;
    ChipFactory m_chip;
    QStackedWidget *m_action;
    QWidget *m_result;
    QWidget *m_resultChip = nullptr;
};

class HandOutDemo : public QWidget {
    Q_OBJECT
public:
    explicit HandOutDemo(QWidget *parent = nullptr);
    bool inPerson() const;
    void setInPerson(bool inPerson);
    QStackedWidget *cards() const { return m_cards; }
    QButtonGroup *picker() const { return m_picker; }

private:
    QButtonGroup *m_picker;
    QStackedWidget *m_cards;
};

} // namespace kippet::onboarding
