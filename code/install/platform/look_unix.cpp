// Implementation notes: on the dark windows of the forms, Qt's own Fusion
// style draws a check box's frame and box in shades of the dark background
// (about 1.1:1 against it), and a placeholder in the typed text's colour. A
// proxy style draws the indicator as Windows' native theme does, a light
// frame on a white box with a dark tick; the forms' style sheets stay as
// they are.

#include "look.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace Platform {

namespace {

const QColor frameColor(0x8c, 0x8c, 0x8c);
const QColor boxColor(0xff, 0xff, 0xff);
const QColor tickColor(0x16, 0x7e, 0xf1); // the product's blue

class ProductStyle : public QProxyStyle
{
public:
    ProductStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) { }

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

} // namespace

void prepareLook(QApplication *application)
{
    application->setStyle(new ProductStyle);
    dimPlaceholders(application);
}

} // namespace Platform
