// Shows the window with a listed demo directory under a real X server and
// keeps a screenshot for a person to look at (nothing is compared).
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "DemoData.h"
#include "ui/Unit1.h"
#include "widgets/TApplication.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_screenshot DEMO_DIR OUTPUT.png\n");
        return 2;
    }
    kimset::widgets::TApplication app(argc, argv);
    const QString demo = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    QDir(demo).removeRecursively();
    kimset::demo::createKomAcc(demo.toStdString(), kimset::demo::sampleAccounts(6));
    kimset::ui::TForm1 form;
    form.show();
    form.vtarvo->setText(demo);
    form.AdvGlowButton1->click();
    int rc = 1;
    QTimer::singleShot(800, [&] {
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
        QDir().mkpath(QFileInfo(output).absolutePath());
        rc = shot.save(output) && form.q1ais.recordCount() == 6 ? 0 : 1;
        std::printf("screenshot: %s\n", qPrintable(output));
        app.quit();
    });
    app.exec();
    return rc;
}
