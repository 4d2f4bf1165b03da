#pragma once

// How much the windows move and how large their text is. Reduced motion
// follows the desktop (the portal's animation setting) unless the user set
// "kippet.reduceMotion" in the application's settings; the text size is the
// desktop's font, scaled by "kippet.textScale" (0.8 to 1.6, default 1).

#include <QObject>

#include <chrono>
#include <optional>

class QFont;
class QWidget;

namespace kippet::kit {

class KippetMotion : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY changed)
    Q_PROPERTY(double textScale READ textScale NOTIFY changed)
public:
    static inline const char *reduceMotionKey = "kippet.reduceMotion";
    static inline const char *textScaleKey = "kippet.textScale";
    static constexpr double minimumTextScale = 0.8;
    static constexpr double maximumTextScale = 1.6;

    static KippetMotion &instance();

    bool reduceMotion() const;
    double textScale() const;
    // An animation's length: none under reduced motion.
    std::chrono::milliseconds duration(std::chrono::milliseconds wanted) const;
    // `font` at the text size.
    QFont scaled(const QFont &font) const;

    // Rereads the settings (after the Settings window changed them).
    void reload();
    // The user's choice for reduced motion; none follows the desktop.
    void setReduceMotion(std::optional<bool> reduce);
    void setTextScale(double scale);

Q_SIGNALS:
    void changed();
    // The text size changed; every widget on screen has been told already.
    void textScaleChanged();

private:
    KippetMotion();
    std::optional<bool> m_reduceMotion;
    double m_textScale = 1.0;
};

// Shows or hides `widget` with an opacity fade of `length`, eased in and
// out; under reduced motion, or while its window is not on screen, at once. A fade out hides the widget when it
// ends; a change of mind during a fade turns it round from where it is.
void fadeVisible(QWidget *widget, bool shown, std::chrono::milliseconds length);
// Whether a fade of `widget` is running.
bool isFading(const QWidget *widget);
// Qt draws no graphics effect inside another one (its painters collide): the
// effects of the widgets inside `widget` rest (false) while `widget` has an
// effect of its own, such as a fade, and come back after (true).
void setInnerEffectsEnabled(QWidget *widget, bool enabled);

} // namespace kippet::kit
