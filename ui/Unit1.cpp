#include "ui/Unit1.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

#include "maintenance/AccountMaintenance.h"
#include "widgets/Dialogs.h"
#include "widgets/ScreenCentring.h"
#include "widgets/TApplication.h"
#include "widgets/TextHeight.h"

namespace kimset::ui {

TForm1* Form1 = nullptr;

namespace {

// The stored layout belongs to a window font 11 pixels high whose text is 13
// pixels tall, at 96 pixels per inch.
constexpr int kStoredFontPixels = 11;
constexpr int kStoredTextHeight = 13;
constexpr double kStoredDpi = 96.0;
constexpr int kClientWidth = 642;
constexpr int kClientHeight = 235;

QFont windowFont(double dpi) {
    QFont font(QStringLiteral("Tahoma"));
    font.setFamilies(
        {QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    font.setPixelSize(static_cast<int>(std::lround(kStoredFontPixels * dpi / kStoredDpi)));
    return font;
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent),
      q1ais(&vais),
      Label1(new TLabel(this)),
      vtarvo(new TAdvDirectoryEdit(this)),
      AdvGlowButton1(new TAdvGlowButton(this)),
      DBGrid1(new TDBGrid(this)),
      DataSource1(&q1ais),
      Label2(new TLabel(this)),
      Edit1(new TEdit(this)),
      AdvGlowButton2(new TAdvGlowButton(this)),
      AdvGlowButton3(new TAdvGlowButton(this)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    // Data components.
    vais.setConnectionString(maintenance::kDefaultConnectionString);
    vais.setKeepConnection(false);
    DataSource1.setEnabled(true);
    DataSource1.setAutoEdit(true);
    DBGrid1->setDataSource(&DataSource1);

    // Font and scaling: the font follows the screen's pixels per inch; when its
    // text is not 13 pixels tall, the whole layout follows the text.
    QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInch() : kStoredDpi;
    const QFont font = windowFont(dpi);
    setFont(font);
    vtarvo->setFont(font);  // a style sheet stops the font from being passed down
    DBGrid1->setTitleFont(font);
    const int fontHeight = textHeight(font);
    if (fontHeight != kStoredTextHeight)
        m_scale = static_cast<double>(fontHeight) / kStoredTextHeight;
    const auto scaled = [this](int v) { return static_cast<int>(std::lround(v * m_scale)); };
    const auto place = [&](QWidget* w, const char* name, int left, int top, int width, int height) {
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(scaled(left), scaled(top), scaled(width), scaled(height));
    };
    place(Label1, "Label1", 16, 24, 163, 13);
    place(vtarvo, "vtarvo", 190, 21, 323, 21);
    place(AdvGlowButton1, "AdvGlowButton1", 528, 8, 100, 41);
    place(DBGrid1, "DBGrid1", 16, 64, 497, 65);
    place(Label2, "Label2", 16, 143, 168, 13);
    place(Edit1, "Edit1", 190, 140, 121, 21);
    place(AdvGlowButton2, "AdvGlowButton2", 325, 135, 100, 33);
    place(AdvGlowButton3, "AdvGlowButton3", 528, 184, 100, 41);

    Label1->setText(QStringLiteral("Verzeichnis tarvo\\connect wählen:"));
    Label2->setText(QStringLiteral("Neue Nummer für KIM-Clientmodul:"));
    // Labels size themselves to their text from the stored top-left corner.
    for (TLabel* label : {Label1, Label2}) {
        label->setTextFormat(Qt::PlainText);
        label->resize(label->fontMetrics().horizontalAdvance(label->text()), label->height());
    }
    AdvGlowButton1->setText(QStringLiteral("Verbinden"));
    AdvGlowButton2->setText(QStringLiteral("Aktualisieren"));
    AdvGlowButton3->setText(QStringLiteral("Beenden"));
    Edit1->setText(QStringLiteral("1"));

    // Tab order: vtarvo, (AdvGlowButton1), DBGrid1, Edit1, (AdvGlowButton2,
    // AdvGlowButton3); the buttons are no tab stops.
    setTabOrder(vtarvo, DBGrid1);
    setTabOrder(DBGrid1, Edit1);
    setTabOrder(Edit1, vtarvo);
    vtarvo->setFocus();

    connect(AdvGlowButton1, &QAbstractButton::clicked, this,
            [this] { TApplication::run([this] { AdvGlowButton1Click(AdvGlowButton1); }); });
    connect(AdvGlowButton2, &QAbstractButton::clicked, this,
            [this] { TApplication::run([this] { AdvGlowButton2Click(AdvGlowButton2); }); });
    connect(AdvGlowButton3, &QAbstractButton::clicked, this,
            [this] { TApplication::run([this] { AdvGlowButton3Click(AdvGlowButton3); }); });

    // Client area, then the whole window centred on the screen.
    resize(scaled(kClientWidth), scaled(kClientHeight));
    ScreenCentring::apply(this);
}

TForm1::~TForm1() {
    // The grid goes with the window's children, after the data source: let go of it first.
    DBGrid1->setDataSource(nullptr);
}

void TForm1::AdvGlowButton1Click(QObject*) {
    maintenance::connectAndList(vais, q1ais, vtarvo->text().toStdString());
}

void TForm1::AdvGlowButton2Click(QObject*) {
    maintenance::setClientModuleNumber(q1ais, Edit1->text().toStdString());
    auto* app = qobject_cast<TApplication*>(QCoreApplication::instance());
    Dialogs::instance().information(this, app ? app->title() : QString(),
                                    QString::fromUtf8(maintenance::kRestartPrompt));
}

void TForm1::AdvGlowButton3Click(QObject*) { close(); }

}  // namespace kimset::ui
