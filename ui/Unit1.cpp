#include "ui/Unit1.h"

#include <QGuiApplication>
#include <QScreen>
#include <tuple>

#include "maintenance/AccountMaintenance.h"
#include "platform/widgets/common/TextLines.h"
#include "platform/widgets/qt/Dialogs.h"
#include "platform/widgets/qt/ScreenCentring.h"
#include "platform/widgets/qt/TApplication.h"
#include "platform/widgets/qt/TextHeight.h"
#include "ui/Form1Layout.h"

namespace kimset::ui {

using namespace kimset::widgets::qt;

TForm1* Form1 = nullptr;

namespace {

QFont windowFont(double dpi) {
    const QString tahoma = QString::fromLatin1(form1::kFontFamily);
    QFont font(tahoma);
    font.setFamilies({tahoma, QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    font.setPixelSize(form1::fontPixels(dpi));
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
    setWindowTitle(QString::fromLatin1(form1::kCaption));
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
    const double dpi = screen ? screen->logicalDotsPerInch() : form1::kStoredDpi;
    const QFont font = windowFont(dpi);
    setFont(font);
    vtarvo->setFont(font);  // a style sheet stops the font from being passed down
    DBGrid1->setTitleFont(font);
    m_scale = form1::layoutScale(textHeight(font));
    const auto scaled = [this](int v) { return form1::scaled(v, m_scale); };
    const auto place = [&](QWidget* w, const form1::Placement& p) {
        w->setObjectName(QString::fromLatin1(p.name));
        w->setGeometry(scaled(p.left), scaled(p.top), scaled(p.width), scaled(p.height));
    };
    place(Label1, form1::kLabel1);
    place(vtarvo, form1::kVtarvo);
    place(AdvGlowButton1, form1::kAdvGlowButton1);
    place(DBGrid1, form1::kDBGrid1);
    place(Label2, form1::kLabel2);
    place(Edit1, form1::kEdit1);
    place(AdvGlowButton2, form1::kAdvGlowButton2);
    place(AdvGlowButton3, form1::kAdvGlowButton3);

    // Captions size themselves to their text in the room they have, beneath
    // the fields (TextLines.h).
    for (auto [label, placement, text] : {std::tuple{Label1, form1::kLabel1, form1::kLabel1Text},
                                          std::tuple{Label2, form1::kLabel2, form1::kLabel2Text}}) {
        const QFontMetrics metrics(label->font());
        const auto caption = widgets::texts::captionIn(
            text, scaled(form1::captionRoom(placement)), [&metrics](std::string_view piece) {
                return metrics.horizontalAdvance(
                    QString::fromUtf8(piece.data(), static_cast<qsizetype>(piece.size())));
            });
        label->setTextFormat(Qt::PlainText);
        label->setText(QString::fromStdString(caption.text));
        label->resize(caption.width, label->height() * caption.lines);
        label->lower();
    }
    AdvGlowButton1->setText(QString::fromUtf8(form1::kButton1Text));
    AdvGlowButton2->setText(QString::fromUtf8(form1::kButton2Text));
    AdvGlowButton3->setText(QString::fromUtf8(form1::kButton3Text));
    Edit1->setText(QString::fromUtf8(form1::kEdit1Text));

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
    resize(scaled(form1::kClientWidth), scaled(form1::kClientHeight));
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
