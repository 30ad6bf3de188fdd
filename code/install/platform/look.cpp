// The placeholder's colour, on every system: a style sheet's "color" sets
// it to the typed text's, on Windows as elsewhere.

#include "look.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>

namespace Platform {

namespace {

const QColor placeholderColor(0x80, 0x80, 0x80);

// Style sheets set a line edit's palette, the placeholder's colour included,
// whenever they polish it: the colour is set again after each change.
class PlaceholderDimmer : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *edit = qobject_cast<QLineEdit *>(watched);
        const bool changed = event->type() == QEvent::Polish || event->type() == QEvent::PaletteChange;
        if (edit && changed && edit->palette().color(QPalette::PlaceholderText) != placeholderColor) {
            QPalette palette = edit->palette();
            palette.setColor(QPalette::PlaceholderText, placeholderColor);
            edit->setPalette(palette);
        }
        return false;
    }
};

} // namespace

void dimPlaceholders(QApplication *application)
{
    application->installEventFilter(new PlaceholderDimmer(application));
}

} // namespace Platform
