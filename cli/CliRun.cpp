#include "cli/CliRun.h"

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "batch/Batch.h"
#include "batch/DryRun.h"
#include "cache/PictureCache.h"
#include "cli/CliReport.h"
#include "files/FileSystem.h"
#include "filter/PicturesAhead.h"
#include "imaging/PreparedPicture.h"
#include "picturelist/PictureList.h"

namespace {

void WriteLine(std::FILE* stream, const std::string& utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// The progress line on a terminal's error stream: redrawn in place at most ten times a second,
// and wiped before anything else is written.
class ProgressLine {
public:
    explicit ProgressLine(const CliConsole& console)
        : stream_(console.err), enabled_(console.errIsTerminal) {}
    ~ProgressLine() { clear(); }

    void start(const Text& activity, int total) {
        activity_ = activity;
        total_ = total;
        started_ = Clock::now();
        drawn_ = Clock::time_point();
    }

    void update(int done) {
        if (!enabled_)
            return;
        const Clock::time_point now = Clock::now();
        if (now - drawn_ < std::chrono::milliseconds(100) && done < total_)
            return;
        drawn_ = now;
        const double seconds = std::chrono::duration<double>(now - started_).count();
        const std::string text = TextToUtf8(ProgressText(activity_, done, total_, seconds));
        std::fprintf(stream_, "\r%s\033[K", text.c_str());
        std::fflush(stream_);
        shown_ = true;
    }

    void clear() {
        if (!shown_)
            return;
        std::fputs("\r\033[K", stream_);
        std::fflush(stream_);
        shown_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    std::FILE* stream_;
    bool enabled_;
    bool shown_ = false;
    Text activity_;
    int total_ = 0;
    Clock::time_point started_;
    Clock::time_point drawn_;
};

bool AskToDelete(CliConsole& console, int count) {
    const std::string question = TextToUtf8(ConcatText(DeleteQuestion(count), U8("[y/N] ")));
    std::fputs(question.c_str(), console.err);
    std::fflush(console.err);
    std::string answer;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, console.in)) {
        answer += buffer;
        if (!answer.empty() && answer.back() == '\n')
            break;
    }
    const std::optional<Text> text = TextFromUtf8(answer);
    return text && IsYesAnswer(*text);
}

int UsageError(CliConsole& console, const Text& message) {
    WriteLine(console.err,
              ForTerminal(TextToUtf8(ConcatText(U8("picture-filter-cli: "), message))));
    return kExitUsage;
}

} // namespace

CliConsole CliConsole::Standard() {
    CliConsole console;
    console.inIsTerminal = ::isatty(STDIN_FILENO) == 1;
    console.errIsTerminal = ::isatty(STDERR_FILENO) == 1;
    return console;
}

int RunPlan(const CliPlan& plan, CliConsole& console) {
    // Refused before anything is read, so that a script learns at once.
    if (plan.action == CliAction::Delete && !plan.dryRun && !plan.yes && !console.inIsTerminal)
        return UsageError(console, U8("删除要先确认，但输入不是终端：确实要删除请加 --yes"));

    ProgressLine progress(console);
    const auto report = [&](const PictureReport& picture) {
        if (!plan.json && !picture.kept)
            return;
        progress.clear();
        WriteLine(console.out, plan.json ? PictureJsonLine(picture) : PictureTextLine(picture));
    };

    // The list, as the window's scan fills it.
    std::vector<PictureReport> pictures;
    ForEachPictureName(plan.folder, [&](const Text& name) {
        PictureReport picture;
        picture.name = name;
        picture.path = ConcatText(plan.folder, name);
        picture.sizeText = PictureSizeText(picture.path);
        pictures.push_back(std::move(picture));
        return true;
    });

    // Measured ahead on the workers, judged here in list order.
    RunCounts counts;
    counts.listed = int(pictures.size());
    {
        std::vector<Text> paths;
        paths.reserve(pictures.size());
        for (const PictureReport& picture : pictures)
            paths.push_back(picture.path);
        PicturesAhead ahead(std::move(paths), plan.jobs,
                            [](const Text& path, const std::atomic<bool>* cancel) {
                                return MeasurePictureFile(path, cancel);
                            });
        progress.start(U8("测量"), counts.listed);
        for (int i = 0; i < counts.listed; ++i) {
            PictureReport& picture = pictures[size_t(i)];
            picture.size = ahead.take(picture.path).size;
            picture.kept = KeepsPicture(
                plan.conditions, [&] { return picture.size; }, [&] { return picture.sizeText; });
            if (picture.kept)
                ++counts.kept;
            if (plan.action == CliAction::None)
                report(picture);
            progress.update(i + 1);
        }
        progress.clear();
    }

    if (plan.action == CliAction::None || counts.kept == 0) {
        if (plan.action != CliAction::None)
            for (const PictureReport& picture : pictures)
                report(picture);
        WriteLine(console.err, TextToUtf8(SummaryLine(counts, plan.action, plan.dryRun)));
        return kExitSuccess;
    }

    if (plan.action == CliAction::Delete && !plan.dryRun && !plan.yes &&
        !AskToDelete(console, counts.kept)) {
        counts.declined = true;
        for (PictureReport& picture : pictures) {
            if (picture.kept) {
                picture.action = plan.action;
                picture.outcome = CliOutcome::Declined;
            }
            if (plan.json)
                report(picture);
        }
        WriteLine(console.err, TextToUtf8(SummaryLine(counts, plan.action, plan.dryRun)));
        return kExitSomeFailed;
    }

    // The action, on the kept pictures in list order.
    DryRunFiles dryRun;
    const PictureFileOperations& files =
        plan.dryRun ? dryRun.operations() : PictureFileOperations::Real();
    PictureRenaming renaming;
    progress.start(plan.dryRun ? U8("预演") : U8("处理"), counts.kept);
    int handled = 0;
    for (PictureReport& picture : pictures) {
        if (!picture.kept) {
            report(picture);
            continue;
        }
        picture.action = plan.action;
        bool ok = false;
        switch (plan.action) {
        case CliAction::Delete:
            ok = DeletePictureNamed(files, plan.folder, picture.name);
            break;
        case CliAction::Copy:
        case CliAction::Move:
            picture.target = ConcatText(plan.destination, picture.name);
            picture.targetExisted =
                !fsys::SameEntry(picture.path, picture.target) && fsys::Exists(picture.target);
            ok = plan.action == CliAction::Copy
                     ? CopyPictureNamed(files, plan.folder, picture.name, plan.destination)
                     : MovePictureNamed(files, plan.folder, picture.name, plan.destination);
            break;
        case CliAction::Rename: {
            const PictureRenaming::Step step =
                renaming.renameNext(files, plan.folder, picture.name, plan.pattern);
            picture.newName = step.newName;
            picture.target = ConcatText(plan.folder, step.newName);
            ok = step.renamed;
            break;
        }
        case CliAction::None:
            break;
        }
        if (plan.dryRun)
            picture.outcome = ok ? CliOutcome::WouldSucceed : CliOutcome::WouldFail;
        else
            picture.outcome = ok ? CliOutcome::Done : CliOutcome::Failed;
        ++(ok ? counts.succeeded : counts.failed);
        report(picture);
        progress.update(++handled);
    }
    progress.clear();
    WriteLine(console.err, TextToUtf8(SummaryLine(counts, plan.action, plan.dryRun)));
    return counts.failed == 0 ? kExitSuccess : kExitSomeFailed;
}

int RunCommandLine(const QStringList& arguments, CliConsole& console) {
    const CliArguments parsed = ParseArguments(arguments);
    switch (parsed.kind) {
    case CliArguments::Kind::Help:
        std::fputs(TextToUtf8(CliHelpText()).c_str(), console.out);
        return kExitSuccess;
    case CliArguments::Kind::Version:
        WriteLine(console.out, "picture-filter-cli " YL_VERSION);
        return kExitSuccess;
    case CliArguments::Kind::UsageError:
        return UsageError(console, parsed.error);
    case CliArguments::Kind::ClearCache:
    case CliArguments::Kind::Run:
        break;
    }
    if (parsed.plan.clearCache && !ClearPictureCache(DefaultCacheFolder())) {
        WriteLine(console.err, TextToUtf8(ConcatText(U8("无法清空缓存："),
                                                     TextFromQString(DefaultCacheFolder()))));
        return kExitSomeFailed;
    }
    if (parsed.kind == CliArguments::Kind::ClearCache)
        return kExitSuccess;
    const UserPictureCache cache(parsed.plan.useCache);
    return RunPlan(parsed.plan, console);
}
