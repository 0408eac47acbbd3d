#include "app/Startup.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QTranslator>

#include "app/MainWindow.h"
#include "cache/PictureCache.h"
#include "imaging/Decoders.h"

namespace {

// The folder dialog's type names, which Qt's own Chinese translations leave in English.
class FileTypeNames : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                      int /*n*/) const override {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return QString();
        if (qstrcmp(source, "Folder") == 0 || qstrcmp(source, "File Folder") == 0)
            return QString::fromUtf8("文件夹");
        if (qstrcmp(source, "Drive") == 0)
            return QString::fromUtf8("驱动器");
        return QString();
    }
};

} // namespace

void ApplyLoggingDefaults() {
    // Rules set here rank below QT_LOGGING_RULES and the file named by QT_LOGGING_CONF.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*.info=false\n"
                                                    "qt.gui.imageio*.warning=false"));
}

bool InstallQtTranslations() {
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(new FileTypeNames(QCoreApplication::instance()));
    return QCoreApplication::installTranslator(translator);
}

int RunProgram(int argc, char** argv) {
    // Before any picture (the window icon among them) is read, so the rules hold for all.
    ConfigurePictureDecoding();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("picture-filter"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0.0"));
    QApplication::setDesktopFileName(QStringLiteral("picture-filter"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/picture-filter.png")));
    ApplyLoggingDefaults();
    InstallQtTranslations();

    // Relative paths (a rescan before any folder is chosen) resolve beside the program.
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    // Pictures prepared in earlier runs are taken from the cache instead of being decoded again.
    const UserPictureCache cache;
    MainWindow window;
    window.show();
    app.exec();
    return 0;
}
