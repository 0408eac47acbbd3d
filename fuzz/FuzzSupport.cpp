#include "fuzz/FuzzSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLoggingCategory>

#include "imaging/Decoders.h"

void StartFuzzing(bool gui) {
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    // Decoders complain about every broken input; the fuzzer's own output is what counts.
    QLoggingCategory::setFilterRules(
        QStringLiteral("qt.gui.imageio*=false\nqt.imageformats*=false"));
    // libFuzzer stops at 2 GB; a picture and its re-encoding must fit well within that.
    LowerSinglePictureLimit(std::int64_t(256) << 20);
    ConfigurePictureDecoding();
    if (gui) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv); // lives for the whole run
    } else {
        new QCoreApplication(argc, argv);
    }
}
