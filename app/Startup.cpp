#include "app/Startup.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLibraryInfo>
#include <QTimer>
#include <QTranslator>

#include "app/Bindings.h"
#include "app/MainWindow.h"
#include "app/handlers/PictureList.h"
#include "cache/PictureCache.h"
#include "files/FileSystem.h"
#include "imaging/Decoders.h"
#include "imaging/LoggingDefaults.h"
#include "picturelist/Folders.h"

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

// An argument as it may be shown on a terminal: control bytes become "?".
std::string Printable(std::string_view argument) {
    std::string shown(argument);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return shown;
}

void Report(std::FILE* err, const char* what, std::string_view argument) {
    std::fprintf(err, "picture-filter: %s：%s\n", what, Printable(argument).c_str());
}

} // namespace

std::optional<Text> StartFolder(const std::vector<std::string>& arguments,
                                std::string_view startDir, std::FILE* err) {
    if (arguments.empty())
        return std::nullopt;
    for (size_t i = 1; i < arguments.size(); ++i)
        Report(err, "只打开一个文件夹，略过多余的参数", arguments[i]);
    const std::string& argument = arguments.front();
    const bool relative = !argument.empty() && argument.front() != '/';
    // Without the start directory (removed meanwhile) a relative path would name another folder.
    if (relative && startDir.empty()) {
        Report(err, "找不到启动时所在的目录，无法打开相对路径", argument);
        return std::nullopt;
    }
    std::string path;
    if (relative)
        path.append(startDir).append("/");
    path.append(argument);
    if (std::optional<Text> folder = NamedFolder(path))
        return folder;
    const std::optional<Text> text = TextFromPath(path);
    Report(err,
           argument.empty()      ? "文件夹的名字是空的"
           : !text               ? "文件夹的名字不是 UTF-8，无法打开"
           : fsys::Exists(*text) ? "不是文件夹"
                                 : "文件夹不存在",
           argument);
    return std::nullopt;
}

void OpenStartFolder(MainWindow& w, const Text& folder) {
    QTimer::singleShot(
        0, &w, [&w, folder] { w.RunCommand([&w, &folder] { UsePictureFolder(w, folder); }); });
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
    // Takes Qt's own options out of argv, leaving the program's.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("picture-filter"));
    QApplication::setApplicationVersion(QStringLiteral(YL_VERSION));
    // The desktop entry's name, which a Wayland desktop matches the window with.
    QApplication::setDesktopFileName(QStringLiteral("org.example.YanlanPictureFilter"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/picture-filter.png")));
    ApplyLoggingDefaults();
    InstallQtTranslations();

    // A relative argument names a folder from where the program was started, whose path is
    // taken byte for byte: it need not be UTF-8.
    std::error_code error;
    const std::string startDir = std::filesystem::current_path(error).native();
    const std::optional<Text> folder = StartFolder(
        std::vector<std::string>(argv + std::min(argc, 1), argv + argc), startDir, stderr);

    // Relative paths (a rescan before any folder is chosen) resolve beside the program.
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    // Pictures prepared in earlier runs are taken from the cache instead of being decoded again.
    const UserPictureCache cache;
    MainWindow window;
    BindHandlers(window);
    window.show();
    if (folder)
        OpenStartFolder(window, *folder);
    app.exec();
    return 0;
}
