// Implementation notes: on the dark windows of the forms, Qt's own Fusion
// style draws a check box's frame and box in shades of the dark background
// (about 1.1:1 against it), and a placeholder in the typed text's colour. A
// proxy style draws the indicator as Windows' native theme does, a light
// frame on a white box with a dark tick, and the placeholder gets a dimmer
// colour; the forms' style sheets stay as they are.

#include "look.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace Platform {

namespace {

const QColor frameColor(0x8c, 0x8c, 0x8c);
const QColor boxColor(0xff, 0xff, 0xff);
const QColor tickColor(0x16, 0x7e, 0xf1); // the product's blue
const QColor placeholderColor(0x80, 0x80, 0x80);

class ProductStyle : public QProxyStyle
{
public:
    ProductStyle()
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    {
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element != PE_IndicatorCheckBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        painter->setPen(QPen(frameColor, 1));
        painter->setBrush(option->state & State_Enabled ? boxColor : boxColor.darker(130));
        painter->drawRect(box);
        if (option->state & (State_On | State_NoChange)) {
            QPen tick(tickColor, 2);
            tick.setCapStyle(Qt::RoundCap);
            painter->setPen(tick);
            const QRectF inner = box.adjusted(3, 3, -3, -3);
            const QPointF points[] = {QPointF(inner.left(), inner.center().y()),
                                      QPointF(inner.left() + inner.width() * 0.4, inner.bottom()),
                                      QPointF(inner.right(), inner.top())};
            painter->drawPolyline(points, 3);
        }
        painter->restore();
    }

};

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

void prepareLook(QApplication *application)
{
    application->setStyle(new ProductStyle);
    application->installEventFilter(new PlaceholderDimmer(application));
}

} // namespace Platform
