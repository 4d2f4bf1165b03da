// Colour roles read back from pixels: a caption in the secondary ink, a
// destructive row's title in the danger colour and a warning in the warning
// colour, from the first paint of a widget made in either appearance and
// after the appearance changes under it. Labels inside a button or a list
// row keep their colour although a button or list asks for its own.

#include "kit/KippetTheme.h"
#include "platform/appearance/Appearance.h"
#include "platform/appearance/Palette.h"
#include "tests/support/ScreenImages.h"
#include "views/offers/OfferFormParts.h"
#include "views/settings/SettingsForm.h"

#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace kippet;
using appearance::Scheme;

namespace {

enum class Place { SectionFooter, DestructiveRow, FormWarning, ButtonLabel, ListRowLabel, FlatButton };

// A window with the kit palette holding one labelled part; `probe` is the
// label (or button) whose pixels tell its colour.
struct Host {
    std::unique_ptr<QWidget> window;
    QWidget *probe = nullptr;
};

Host make(Place place)
{
    Host host;
    host.window = std::make_unique<QWidget>();
    kit::useKitPalette(host.window.get());
    auto *column = new QVBoxLayout(host.window.get());
    switch (place) {
    case Place::SectionFooter: {
        auto *section =
            new settings::SettingsSection(QStringLiteral("Account"), QStringLiteral("Shown in the footer IIII"));
        column->addWidget(section);
        host.probe = section->footerLabel();
        break;
    }
    case Place::DestructiveRow: {
        auto *section = new settings::SettingsSection(QStringLiteral("Account"));
        auto *row = new settings::SettingsRow(QStringLiteral("Sign Out IIII"),
                                              QStringLiteral("rectangle.portrait.and.arrow.right"),
                                              Color::kippetDanger);
        section->addRow(row);
        column->addWidget(section);
        for (QLabel *label : row->findChildren<QLabel *>())
            if (label->text() == row->title())
                host.probe = label;
        break;
    }
    case Place::FormWarning: {
        // Made inside its parent, as the forms make it: no later move
        // into a parent tells it to take its colour.
        auto *warning = offers::formLabel(QStringLiteral("This request is saved IIII"), kit::TextStyle::Caption,
                                          Color::kippetWarning, host.window.get());
        host.probe = warning;
        column->addWidget(warning);
        break;
    }
    case Place::ButtonLabel: {
        auto *button = new QPushButton;
        auto *inside = new QVBoxLayout(button);
        auto *label = new QLabel(QStringLiteral("Review and publish IIII"));
        kit::setTextColor(label, kit::secondaryText);
        inside->addWidget(label);
        host.probe = label;
        button->setMinimumHeight(40);
        column->addWidget(button);
        break;
    }
    case Place::FlatButton: {
        // A text button's own title, as the gate's "Sign Out".
        auto *button = new QPushButton(QStringLiteral("Sign Out IIII"));
        button->setFlat(true);
        kit::setTextColor(button, Color::kippetDanger);
        host.probe = button;
        column->addWidget(button);
        break;
    }
    case Place::ListRowLabel: {
        auto *list = new QListWidget;
        auto *item = new QListWidgetItem(list);
        auto *label = new QLabel(QStringLiteral("Detail of the row IIII"));
        kit::setTextColor(label, kit::secondaryText);
        item->setSizeHint(QSize(200, 30));
        list->setItemWidget(item, label);
        host.probe = label;
        column->addWidget(list);
        break;
    }
    }
    return host;
}

const appearance::DynamicColor &expected(Place place)
{
    switch (place) {
    case Place::DestructiveRow:
    case Place::FlatButton: return Color::kippetDanger;
    case Place::FormWarning: return Color::kippetWarning;
    default: return kit::secondaryText;
    }
}

// Pixels of `area` within a few steps of `color` in every channel.
int countNear(const QImage &image, const QRect &area, const QColor &color)
{
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) <= 8 && std::abs(c.green() - color.green()) <= 8
                && std::abs(c.blue() - color.blue()) <= 8)
                ++count;
        }
    return count;
}

} // namespace

class ColourRolesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { appearance::Appearance::instance().forceScheme(Scheme::Light); }

    void textKeepsItsRole_data()
    {
        QTest::addColumn<int>("place");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("switched");
        const std::pair<Place, const char *> places[] = {
            {Place::SectionFooter, "caption"},         {Place::DestructiveRow, "destructive row"},
            {Place::FormWarning, "warning"},           {Place::ButtonLabel, "label in a button"},
            {Place::ListRowLabel, "label in a list row"}, {Place::FlatButton, "flat button's own text"},
        };
        for (const auto &[place, name] : places)
            for (const bool dark : {false, true})
                for (const bool switched : {false, true})
                    QTest::addRow("%s, %s, %s", name, dark ? "dark" : "light",
                                  switched ? "after a change" : "made in it")
                        << int(place) << dark << switched;
    }
    // Rendered at twice the density, a stem of the text is wider than a
    // device pixel, so the role's own colour shows unblended; the primary
    // ink never does.
    void textKeepsItsRole()
    {
        QFETCH(int, place);
        QFETCH(bool, dark);
        QFETCH(bool, switched);
        const Scheme scheme = dark ? Scheme::Dark : Scheme::Light;
        const Scheme other = dark ? Scheme::Light : Scheme::Dark;
        auto &appearance = appearance::Appearance::instance();
        appearance.forceScheme(switched ? other : scheme);
        Host host = make(Place(place));
        QVERIFY(host.probe);
        host.window->resize(360, 160);
        host.window->setAttribute(Qt::WA_DontShowOnScreen);
        host.window->show();
        appearance.forceScheme(scheme);
        QCoreApplication::processEvents();

        QImage image(host.window->size() * 2, QImage::Format_ARGB32);
        image.setDevicePixelRatio(2);
        image.fill(Qt::transparent);
        host.window->render(&image);
        const QRect probe(host.probe->mapTo(host.window.get(), QPoint(0, 0)) * 2, host.probe->size() * 2);

        const QColor want = expected(Place(place)).resolve(scheme);
        const QColor ink = Color::kippetInk.resolve(scheme);
        QVERIFY2(countNear(image, probe, want) >= 4,
                 qPrintable(QStringLiteral("no pixel of %1 in the text").arg(want.name())));
        QCOMPARE(countNear(image, probe, ink), 0);
    }
};

QTEST_MAIN(ColourRolesTest)
#include "tst_colourroles.moc"
