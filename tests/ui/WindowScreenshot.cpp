// Shows the window with a listed demo directory under a real X server and
// keeps screenshots for a person to look at: the window (the mouse over the
// first grid title), and an error box of two lines and the folder chooser in
// front of it. With
// --framed a window manager runs: the program waits for the window's frame and
// fails unless the whole frame is centred on the screen.
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "platform/widgets/qt/Dialogs.h"
#include "platform/widgets/qt/TApplication.h"
#include "tools/demo/DemoData.h"
#include "ui/Unit1.h"

namespace {

bool saveScreen(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const bool saved = QGuiApplication::primaryScreen()->grabWindow(0).save(path);
    std::printf("screenshot: %s\n", qPrintable(path));
    return saved;
}

// Lets the event loop run until `done` or the timeout.
bool waitFor(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

}  // namespace

int main(int argc, char** argv) {
    const bool framed = argc == 4 && std::strcmp(argv[1], "--framed") == 0;
    if (argc != 3 && !framed) {
        std::fprintf(stderr, "usage: window_screenshot [--framed] DEMO_DIR OUTPUT.png\n");
        return 2;
    }
    kimset::widgets::qt::TApplication app(argc, argv);
    const QString demo = QString::fromLocal8Bit(argv[argc - 2]);
    const QString output = QString::fromLocal8Bit(argv[argc - 1]);
    QDir(demo).removeRecursively();
    kimset::demo::createKomAcc(demo.toStdString(), kimset::demo::sampleAccounts(6));
    kimset::ui::TForm1 form;
    form.show();
    form.vtarvo->setText(demo);
    form.AdvGlowButton1->click();
    int rc = form.q1ais.recordCount() == 6 ? 0 : 1;

    if (framed && !waitFor([&] { return form.frameGeometry().height() > form.height(); }, 10000)) {
        std::fprintf(stderr, "no window manager framed the window\n");
        rc = 1;
    }
    waitFor([] { return false; }, 800);  // settled and painted
    QHeaderView* titles = form.DBGrid1->horizontalHeader();
    QCursor::setPos(titles->mapToGlobal(QPoint(titles->sectionSize(0) / 2, titles->height() / 2)));
    waitFor([] { return false; }, 300);
    const QRect frame = form.frameGeometry();
    const QRect screen = form.screen()->geometry();
    std::printf("window frame %dx%d at %d,%d on a %dx%d screen\n", frame.width(), frame.height(),
                frame.x(), frame.y(), screen.width(), screen.height());
    if (frame.topLeft() !=
        QPoint((screen.width() - frame.width()) / 2, (screen.height() - frame.height()) / 2)) {
        std::fprintf(stderr, "the window's frame is not centred on the screen\n");
        rc = 1;
    }
    if (!saveScreen(output)) rc = 1;

    // An error box of two lines and the folder chooser, in front of the window.
    const auto shootModal = [&](const QString& suffix) {
        QString path = output;
        path.replace(QStringLiteral(".png"), suffix);
        QTimer::singleShot(800, [&rc, path] {
            if (!saveScreen(path)) rc = 1;
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        });
    };
    shootModal(QStringLiteral("-box.png"));
    kimset::widgets::qt::Dialogs::instance().error(
        &form, app.title(),
        QStringLiteral("Die Tabelle „kom_acc“ ist gesperrt.\nBitte später noch einmal versuchen."));
    shootModal(QStringLiteral("-chooser.png"));
    form.vtarvo->browse();
    return rc;
}
