#include <QCoreApplication>

#include "cli/CliRun.h"
#include "imaging/Decoders.h"
#include "imaging/LoggingDefaults.h"
#include "moreformats/MoreFormats.h"

int main(int argc, char** argv) {
    ConfigurePictureDecoding();
    // The command line reads WebP, HEIC/AVIF and JPEG XL besides the window's formats.
    AddMoreFormats();
    // No display needed: nothing here draws.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("picture-filter-cli"));
    // Only the program's own lines reach the terminal.
    ApplyLoggingDefaults();
    CliConsole console = CliConsole::Standard();
    return RunCommandLine(QCoreApplication::arguments(), console);
}
