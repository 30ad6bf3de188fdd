#include "basewidget.h"
#include "registryfixture.h"
#include "sandbox.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainterPath>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>

// Exposes what the tests look at and lets them choose the language.
class TestWidget : public BaseWidget
{
public:
    using BaseWidget::lang;
};

// A paint device that keeps every path drawn on it with the pen it was drawn with.
class PathRecorder : public QPaintDevice
{
public:
    struct Stroke
    {
        QRectF bounds;
        QColor color;
        int elements;
    };

    explicit PathRecorder(QSize size) : m_size(size), m_engine(this) { }
    QPaintEngine *paintEngine() const override { return &m_engine; }
    QVector<Stroke> strokes;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    class Engine : public QPaintEngine
    {
    public:
        explicit Engine(PathRecorder *owner) : QPaintEngine(AllFeatures), m_owner(owner) { }
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &state) override
        {
            if (state.state() & DirtyPen)
                m_pen = state.pen();
        }
        void drawPath(const QPainterPath &path) override
        {
            m_owner->strokes.append({path.boundingRect(), m_pen.color(), path.elementCount()});
        }
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override { }
        Type type() const override { return User; }

    private:
        PathRecorder *m_owner;
        QPen m_pen;
    };

    QSize m_size;
    mutable Engine m_engine;
};

class tst_BaseWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void configuration_data();
    void configuration();
    void language_data();
    void language();
    void outline();
    void drag_data();
    void drag();

private:
    QTemporaryDir m_store;
};

void tst_BaseWidget::initTestCase()
{
    // In-process windows need a registered installation, or they end the process.
    QVERIFY(m_store.isValid());
    RegistryFixture::useStore(m_store.path());
    QVERIFY(RegistryFixture::registerInstallation(m_store.path()));
}

static QByteArray gb2312(const QString &text)
{
    return QTextCodec::codecForName("GB2312")->fromUnicode(text);
}

static QJsonObject fields(const QString &exe, const QString &name, const QString &nameEN, const QString &third,
                          const QString &lang, const QString &installDir, const QString &serverBase,
                          bool outcomeReports = false)
{
    return QJsonObject{{QStringLiteral("exe"), exe},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("nameEN"), nameEN},
                       {QStringLiteral("third"), third},
                       {QStringLiteral("mark"), QString()},
                       {QStringLiteral("lang"), lang},
                       {QStringLiteral("installDir"), installDir},
                       {QStringLiteral("serverBase"), serverBase},
                       {QStringLiteral("outcomeReports"), outcomeReports},
                       {QStringLiteral("chinese"), lang != QLatin1String("en_us")}};
}

void tst_BaseWidget::configuration_data()
{
    QTest::addColumn<QByteArray>("zqIni");       // null: no "ZQ.ini"
    QTest::addColumn<QByteArray>("serviceIni");  // null: no "service.ini"
    QTest::addColumn<QString>("registeredDir");  // null: nothing registered
    QTest::addColumn<QString>("registeredInfo"); // null: no "info" value
    QTest::addColumn<QJsonObject>("expected");   // empty: the process ends without output

    const QString dir = QStringLiteral("/opt/loomi/2.0.4");
    const QString info = QStringLiteral(
            R"({"exe":"loomi.exe","name":"客户端","nameEN":"Client","third":"TAV","lang":"en_us","mark":""})");
    const QByteArray service("[server]\nbs=http://service.test\n");

    QTest::newRow("ini, GB2312 name, registry ignored")
            << (QByteArray("[info]\nexe=client.exe\nname=") + gb2312(QStringLiteral("客户端"))
                + "\nnameEN=Client\nthird=N\nlang=en_us\n")
            << service << dir << info
            << fields(QStringLiteral("client.exe"), QStringLiteral("客户端"), QStringLiteral("Client"),
                      QStringLiteral("N"), QStringLiteral("en_us"), QString(), QStringLiteral("http://service.test"));
    QTest::newRow("empty ini goes on") << QByteArray("") << QByteArray() << QString() << QString()
                                       << fields({}, {}, {}, {}, {}, {}, {});
    QTest::newRow("ini that cannot be read (a folder)")
            << QByteArray("<folder>") << QByteArray("<folder>") << dir << info << fields({}, {}, {}, {}, {}, {}, {});
    QTest::newRow("malformed ini") << QByteArray("\xff\xfe[[info\n=\n\0garbage", 21) << QByteArray("[[[") << QString()
                                   << QString() << fields({}, {}, {}, {}, {}, {}, {});
    QTest::newRow("registry with info") << QByteArray() << service << dir << info
                                        << fields(QStringLiteral("loomi.exe"), QStringLiteral("客户端"),
                                                  QStringLiteral("Client"), QStringLiteral("TAV"),
                                                  QStringLiteral("en_us"), dir, QStringLiteral("http://service.test"));
    QTest::newRow("registry without info")
            << QByteArray() << QByteArray() << dir << QString() << fields({}, {}, {}, {}, {}, dir, {});
    QTest::newRow("info not an object") << QByteArray() << QByteArray() << dir << QStringLiteral("[1,2]")
                                        << fields({}, {}, {}, {}, {}, dir, {});
    QTest::newRow("info not JSON") << QByteArray() << QByteArray() << dir << QStringLiteral("{exe:")
                                   << fields({}, {}, {}, {}, {}, dir, {});
    QTest::newRow("info members not strings")
            << QByteArray() << QByteArray() << dir << QStringLiteral(R"({"exe":5,"name":null,"lang":"en_us"})")
            << fields({}, {}, {}, {}, QStringLiteral("en_us"), dir, {});
    QTest::newRow("ini turns the outcome reports on")
            << QByteArray("[info]\nexe=client.exe\nreports=On\n") << QByteArray() << QString() << QString()
            << fields(QStringLiteral("client.exe"), {}, {}, {}, {}, {}, {}, true);
    QTest::newRow("ini: reports=2 is not on") << QByteArray("[info]\nreports=2\n") << QByteArray() << QString()
                                              << QString() << fields({}, {}, {}, {}, {}, {}, {});
    QTest::newRow("registry turns the outcome reports on (JSON true)")
            << QByteArray() << QByteArray() << dir << QStringLiteral(R"({"exe":"loomi.exe","reports":true})")
            << fields(QStringLiteral("loomi.exe"), {}, {}, {}, {}, dir, {}, true);
    QTest::newRow("registry: reports \"1\"")
            << QByteArray() << QByteArray() << dir << QStringLiteral(R"({"reports":"1"})")
            << fields({}, {}, {}, {}, {}, dir, {}, true);
    QTest::newRow("registry: reports false")
            << QByteArray() << QByteArray() << dir << QStringLiteral(R"({"reports":false})")
            << fields({}, {}, {}, {}, {}, dir, {});
    QTest::newRow("nothing registered") << QByteArray() << service << QString() << QString() << QJsonObject();
    QTest::newRow("empty installDir") << QByteArray() << QByteArray() << QString(QLatin1String("")) << info
                                      << QJsonObject();
}

void tst_BaseWidget::configuration()
{
    QFETCH(QByteArray, zqIni);
    QFETCH(QByteArray, serviceIni);
    QFETCH(QString, registeredDir);
    QFETCH(QString, registeredInfo);
    QFETCH(QJsonObject, expected);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString program = copyProgram(QStringLiteral(LOOMI_CONFIG_PROBE_PATH), folder.path());
    QVERIFY(!program.isEmpty());
    // "<folder>": a folder of that name, which exists but cannot be read as a file.
    const auto place = [&](const QString &name, const QByteArray &content) {
        if (content == "<folder>")
            return QDir().mkpath(folder.filePath(name));
        return writeFile(folder.filePath(name), content);
    };
    if (!zqIni.isNull())
        QVERIFY(place(QStringLiteral("ZQ.ini"), zqIni));
    if (!serviceIni.isNull())
        QVERIFY(place(QStringLiteral("service.ini"), serviceIni));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LOOMI_REGISTRY"), folder.filePath(QStringLiteral("registry")));
    if (!registeredDir.isNull()) {
        RegistryFixture::useStore(folder.filePath(QStringLiteral("registry")));
        const bool written = RegistryFixture::registerInstallation(registeredDir, registeredInfo);
        RegistryFixture::useStore(m_store.path());
        QVERIFY(written);
    }

    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(program, {});
    QVERIFY2(probe.waitForStarted(), qPrintable(probe.errorString()));
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    const QByteArray out = probe.readAllStandardOutput().trimmed();
    if (expected.isEmpty()) {
        QCOMPARE(out, QByteArray());
        return;
    }
    QCOMPARE(QJsonDocument::fromJson(out).object(), expected);
}

void tst_BaseWidget::language_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<bool>("chinese");
    QTest::newRow("en_us") << QStringLiteral("en_us") << false;
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("EN_US") << QStringLiteral("EN_US") << true;
    QTest::newRow("en_US") << QStringLiteral("en_US") << true;
    QTest::newRow("en") << QStringLiteral("en") << true;
    QTest::newRow("trailing blank") << QStringLiteral("en_us ") << true;
    QTest::newRow("zh_cn") << QStringLiteral("zh_cn") << true;
}

void tst_BaseWidget::language()
{
    QFETCH(QString, lang);
    QFETCH(bool, chinese);
    TestWidget widget;
    chineseUi = !chinese; // the rule must overwrite whatever was stored before
    widget.lang = lang;
    QCOMPARE(widget.isChinese(), chinese);
    QCOMPARE(chineseUi, chinese);
}

void tst_BaseWidget::outline()
{
    TestWidget widget;
    // Qt adds the window type itself to a widget without parent.
    QCOMPARE(widget.windowFlags() & ~Qt::WindowType_Mask, Qt::WindowFlags(0xC800));
    QVERIFY(widget.testAttribute(Qt::WA_TranslucentBackground));
    widget.resize(400, 300);

    PathRecorder recorder(widget.size());
    widget.render(&recorder, QPoint(), QRegion(), QWidget::DrawChildren);

    QCOMPARE(recorder.strokes.size(), 3);
    const QRectF rects[] = {{3, 3, 394, 294}, {2, 2, 396, 296}, {1, 1, 398, 298}};
    const int alphas[] = {150, 80, 51};
    for (int i = 0; i < 3; ++i) {
        const PathRecorder::Stroke &stroke = recorder.strokes.at(i);
        QCOMPARE(stroke.bounds, rects[i]);
        QCOMPARE(stroke.color, QColor(40, 40, 40, alphas[i]));
        QCOMPARE(stroke.elements, 5); // square corners: one move and four lines
    }
}

void tst_BaseWidget::drag_data()
{
    QTest::addColumn<int>("buttonValue"); // a Qt::MouseButton
    QTest::addColumn<QPoint>("pressAt");  // global, the window stands at (100, 100)
    QTest::addColumn<QPoint>("moveTo");   // global
    QTest::addColumn<QPoint>("expected"); // window position after the move

    QTest::newRow("left button drags") << int(Qt::LeftButton) << QPoint(150, 120) << QPoint(170, 150)
                                       << QPoint(120, 130);
    QTest::newRow("right button does not")
            << int(Qt::RightButton) << QPoint(150, 120) << QPoint(170, 150) << QPoint(100, 100);
    QTest::newRow("leftmost column does not")
            << int(Qt::LeftButton) << QPoint(100, 140) << QPoint(170, 150) << QPoint(100, 100);
}

static void sendMouse(QWidget *widget, QEvent::Type type, QPoint global, Qt::MouseButton button)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    const QPointF local = global - widget->pos();
    QMouseEvent event(type, local, local, global, type == QEvent::MouseMove ? Qt::NoButton : button, held,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void tst_BaseWidget::drag()
{
    QFETCH(int, buttonValue);
    const auto button = Qt::MouseButton(buttonValue);
    QFETCH(QPoint, pressAt);
    QFETCH(QPoint, moveTo);
    QFETCH(QPoint, expected);

    TestWidget widget;
    widget.resize(400, 300);
    widget.move(100, 100);
    QCOMPARE(widget.pos(), QPoint(100, 100));

    sendMouse(&widget, QEvent::MouseButtonPress, pressAt, button);
    sendMouse(&widget, QEvent::MouseMove, moveTo, button);
    QCOMPARE(widget.pos(), expected);

    sendMouse(&widget, QEvent::MouseButtonRelease, moveTo, button);
    sendMouse(&widget, QEvent::MouseMove, moveTo + QPoint(60, 60), Qt::NoButton);
    QCOMPARE(widget.pos(), expected);
}

QTEST_MAIN(tst_BaseWidget)
#include "tst_basewidget.moc"
