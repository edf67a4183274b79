// grid_bench DIR [ROWS]: what "Verbinden" does, measured. The main window is
// built and shown (on Qt's offscreen platform in bench/cli-bench.sh), its
// directory field set to DIR and its connect handler run: the connection is
// opened on DIR and the window's query lists kom_acc into the rows its grid
// shows. Printed on one line: the rows the grid's model counts, the seconds of
// the handler and of the first paint after it, the resident memory before, the
// peak after, the text the grid shows and the bytes per row beyond that text.
//
// Bytes per row beyond the text: (peak RSS after the rows are shown - RSS just
// before the handler ran) / rows - (text bytes / rows), where the text bytes
// are the bytes of what the grid shows in every cell (the UTF-8 of a text
// value, the display text of a number). The baseline is the resident set of
// the window already shown with no rows, so the difference holds what the
// rows cost: their values and record numbers with their allocations, the
// grid's per-row state (its vertical header's sections) and whatever the read
// needed at its peak (SQLite's page cache, buffers), all of it counted against
// the rows, which is the figure a user's memory sees.
//
// With ROWS, the grid must count exactly that many rows; it also reads the
// last row through the model, so that no row is left unread behind a lazy count.
//
// With TEXT-BYTES (the text_bytes an earlier run on the same table printed),
// the text is not counted again but taken as given: a timed run then does
// what "Verbinden" does and nothing more (the count reads every cell of a
// million rows, work that is the benchmark's own).
#include <sys/resource.h>

#include <unistd.h>
#include <QAbstractItemModel>
#include <QCoreApplication>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <variant>

#include "platform/widgets/qt/TApplication.h"
#include "ui/Unit1.h"

namespace {

// The resident set now, from /proc/self/statm, in KB.
long residentKb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The highest resident set so far, in KB.
long peakKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int fail(const std::string& message) {
    std::fprintf(stderr, "grid_bench: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "Aufruf: grid_bench VERZEICHNIS [ZEILEN [TEXT-BYTES]]\n");
        return 2;
    }
    const std::string directory = argv[1];
    const long expected = argc >= 3 ? std::strtol(argv[2], nullptr, 10) : -1;
    const long long givenTextBytes = argc == 4 ? std::strtoll(argv[3], nullptr, 10) : -1;
    int qtArgc = 1;
    kimset::widgets::qt::TApplication app(qtArgc, argv);
    kimset::ui::TForm1 form;
    form.show();
    QCoreApplication::processEvents();
    form.vtarvo->setText(QString::fromStdString(directory));

    const long baseline = residentKb();
    const auto start = std::chrono::steady_clock::now();
    try {
        // The handler itself, so that a failure ends the run instead of
        // waiting in the error box.
        form.AdvGlowButton1Click(form.AdvGlowButton1);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    const double connect = secondsSince(start);
    QCoreApplication::processEvents();
    const double shown = secondsSince(start);
    const long peak = peakKb();

    QAbstractItemModel* model = form.DBGrid1->model();
    const long rows = model->rowCount();
    if (expected >= 0 && rows != expected)
        return fail("das Gitter zeigt " + std::to_string(rows) + " statt " +
                    std::to_string(expected) + " Zeilen");
    if (rows > 0 && model->data(model->index(static_cast<int>(rows - 1), 0)).toString().isEmpty())
        return fail("die letzte Zeile des Gitters ist leer");

    std::uint64_t textBytes = givenTextBytes >= 0 ? static_cast<std::uint64_t>(givenTextBytes) : 0;
    const auto& q = form.q1ais;
    for (int r = 0; givenTextBytes < 0 && r < q.recordCount(); ++r)
        for (int c = 0; c < q.fieldCount(); ++c) {
            // Text read where the rows keep it: the count itself copies nothing.
            if (const auto text = q.text(r, c))
                textBytes += text->size();
            else
                textBytes += kimset::dbf::toDisplayText(q.value(r, c)).size();
        }
    const double perRow =
        rows > 0
            ? (static_cast<double>(peak - baseline) * 1024.0 - static_cast<double>(textBytes)) /
                  static_cast<double>(rows)
            : 0.0;
    std::printf(
        "rows %ld connect_s %.3f shown_s %.3f baseline_kb %ld peak_kb %ld text_bytes %llu "
        "bytes_per_row_beyond_text %.1f\n",
        rows, connect, shown, baseline, peak, static_cast<unsigned long long>(textBytes), perRow);
    return 0;
}
