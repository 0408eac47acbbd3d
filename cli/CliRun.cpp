#include "cli/CliRun.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "batch/DryRun.h"
#include "batch/PictureFiles.h"
#include "cache/PictureCache.h"
#include "cli/CliReport.h"
#include "cli/SizeEquals.h"
#include "files/FileRecords.h"
#include "files/FileSystem.h"
#include "filter/PicturesAhead.h"
#include "imaging/Decoders.h"
#include "imaging/PictureSource.h"
#include "imaging/PreparedPicture.h"
#include "journal/Journal.h"
#include "journal/Undo.h"
#include "messages/Messages.h"
#include "picturelist/FileSize.h"
#include "picturelist/PicturePaths.h"
#include "picturelist/Scan.h"
#include "trash/Trash.h"

namespace {

JournalOp JournalOpOf(CliAction action) {
    switch (action) {
    case CliAction::Copy:
        return JournalOp::Copy;
    case CliAction::Move:
        return JournalOp::Move;
    case CliAction::Rename:
        return JournalOp::Rename;
    default:
        return JournalOp::Trash;
    }
}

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

bool AskToDelete(CliConsole& console, const std::vector<Text>& names) {
    const std::string question = TextToUtf8(DeleteQuestionText(names));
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

namespace {

// Writes what a run tells: a line per picture (every picture in JSON, the kept ones in text), the
// progress line on a terminal, and the summary.
class RunReport {
public:
    RunReport(const CliPlan& plan, CliConsole& console)
        : progress(console), plan_(plan), console_(console) {}

    void picture(const PictureReport& picture) {
        if (!plan_.json && !picture.kept)
            return;
        progress.clear();
        WriteLine(console_.out, plan_.json ? PictureJsonLine(picture) : PictureTextLine(picture));
    }

    void summary(const RunCounts& counts) {
        progress.clear();
        WriteLine(console_.err, TextToUtf8(SummaryLine(counts, plan_.action, plan_.dryRun)));
    }

    ProgressLine progress;

private:
    const CliPlan& plan_;
    CliConsole& console_;
};

// A listed picture as the run keeps it until its line is written. Its report, path and size
// text are made from it when needed, so that a folder of a million pictures holds each name once
// and no path.
struct ListedPicture {
    enum class Unreadable : std::uint8_t { No, CannotOpen, NotPicture };

    Text name;
    std::optional<fsys::FileStamp> stamp; // the file as listed
    float sizeKb = 0;
    PictureSize size;
    fsys::Failure openFailure; // why the file could not be opened, for CannotOpen
    Unreadable unreadable = Unreadable::No;
    bool kept = false;
    bool changedBeforeAction = false;
};

// Grows a block at a time, never copying the rows it holds: no moment holds a folder's rows twice.
using ListedPictures = std::deque<ListedPicture>;

// The picture's report as far as listing and judging made it.
PictureReport ReportOf(const Text& folder, const ListedPicture& listed) {
    PictureReport picture;
    picture.name = listed.name;
    picture.path = ConcatText(folder, listed.name);
    picture.sizeText = SingleToText(listed.sizeKb);
    picture.size = listed.size;
    picture.kept = listed.kept;
    picture.stamp = listed.stamp;
    picture.changedBeforeAction = listed.changedBeforeAction;
    switch (listed.unreadable) {
    case ListedPicture::Unreadable::No:
        break;
    case ListedPicture::Unreadable::CannotOpen:
        picture.unreadable = ConcatText(U8("无法读取："), FailureText(listed.openFailure));
        break;
    case ListedPicture::Unreadable::NotPicture:
        picture.unreadable = U8("不是图片：文件开头不是任何能读取的图片格式");
        break;
    }
    return picture;
}

// The list, as the window's scan fills it but with the command line's stricter picture names:
// every picture of the folder with its stamp and size. A folder that cannot be read gives
// nothing, and `failure` says why.
ListedPictures ListPictures(const Text& folder, fsys::Failure& failure) {
    // The names first, so that the failure read is the listing's own.
    ListedPictures pictures;
    fsys::ClearFailure();
    // Only names whose whole extension is a picture format's: the command line acts without
    // showing the names first.
    ForEachPictureName(
        folder,
        [&](const Text& name) {
            pictures.emplace_back().name = name;
            return true;
        },
        [](const Text& name) { return IsCommandLinePictureName(name); });
    failure = fsys::LastFailure();
    for (ListedPicture& picture : pictures) {
        const Text path = ConcatText(folder, picture.name);
        // The stamp before the size: a change in between shows when the measurement is compared.
        picture.stamp = fsys::StampOf(path);
        picture.sizeKb = MeasureFileSizeKb(path);
    }
    return pictures;
}

// Measures every picture ahead on the workers and judges it here, in list order, by the plan's
// conditions. Without an action each picture is reported as soon as it is judged.
RunCounts JudgePictures(const CliPlan& plan, ListedPictures& pictures, RunReport& report) {
    RunCounts counts;
    counts.listed = int(pictures.size());
    // The workers make the paths from the list a few ahead, rather than from a copy of all.
    PicturesAhead ahead(
        pictures.size(),
        [&pictures, &plan](std::size_t position) {
            return ConcatText(plan.folder, pictures[position].name);
        },
        plan.jobs,
        [](const Text& path, const std::atomic<bool>* cancel) {
            return MeasurePictureFile(path, cancel);
        });
    report.progress.start(U8("测量"), counts.listed);
    for (int i = 0; i < counts.listed; ++i) {
        ListedPicture& picture = pictures[size_t(i)];
        const Text path = ConcatText(plan.folder, picture.name);
        const PreparedPicture measured = ahead.take(path);
        picture.size = measured.size;
        picture.changedBeforeAction = measured.stamp != picture.stamp;
        // A file that cannot be read measures 0 x 0; it is reported, never acted on. One that is
        // gone meanwhile is left to the action, which says so. The very file listed, measured
        // with a size, was opened for it: only the others are opened again to learn why.
        const bool readAsListed = measured.size != PictureSize{} && !picture.changedBeforeAction;
        fsys::ClearFailure();
        std::optional<fsys::ReadOnlyFile> file;
        if (!readAsListed)
            file = fsys::ReadOnlyFile::Open(path);
        if (!readAsListed && !file && fsys::LastFailure().cause != fsys::FailureCause::Vanished) {
            picture.unreadable = ListedPicture::Unreadable::CannotOpen;
            picture.openFailure = fsys::LastFailure();
        }
        // A file that does not decode is acted on only while its bytes begin as a picture's
        // (a damaged picture); any other file bearing a picture's extension is left alone.
        if (file && measured.size == PictureSize{}) {
            PictureSource source(std::move(*file));
            if (!IsPictureBytes(source))
                picture.unreadable = ListedPicture::Unreadable::NotPicture;
        }
        picture.kept =
            CommandLineKeeps(plan.conditions, picture.size, SingleToText(picture.sizeKb), path);
        if (picture.kept)
            ++counts.kept;
        if (plan.action == CliAction::None)
            report.picture(ReportOf(plan.folder, picture));
        report.progress.update(i + 1);
    }
    report.progress.clear();
    return counts;
}

// Applies the plan's action (or predicts it) to one kept picture, and records what became of it.
bool ActOnPicture(const CliPlan& plan, const PictureFileOperations& files,
                  PictureRenaming& renaming, PictureReport& picture) {
    picture.action = plan.action;
    bool ok = false;
    bool noTrash = false;
    fsys::ClearFailure();
    if (!picture.unreadable.isEmpty()) {
        picture.outcome = plan.dryRun ? CliOutcome::WouldFail : CliOutcome::Failed;
        picture.error = picture.unreadable;
        return false;
    }
    if (picture.changedBeforeAction) {
        picture.outcome = CliOutcome::Changed;
        picture.error = FailureText({fsys::FailureCause::Changed, 0});
        return false;
    }
    switch (plan.action) {
    case CliAction::Delete:
        ok = DeletePictureNamed(files, plan.folder, picture.name, picture.stamp);
        break;
    case CliAction::Copy:
    case CliAction::Move:
        picture.target = ConcatText(plan.destination, picture.name);
        picture.targetExisted =
            !fsys::SameEntry(picture.path, picture.target) && fsys::Exists(picture.target);
        // Left alone, as cp -n leaves it: neither done nor failed.
        if (plan.noReplace && picture.targetExisted) {
            picture.outcome = CliOutcome::Skipped;
            return false;
        }
        ok = plan.action == CliAction::Copy ? CopyPictureNamed(files, plan.folder, picture.name,
                                                               plan.destination, picture.stamp)
                                            : MovePictureNamed(files, plan.folder, picture.name,
                                                               plan.destination, picture.stamp);
        break;
    case CliAction::Rename: {
        const PictureRenaming::Step step =
            renaming.renameNext(files, plan.folder, picture.name, plan.pattern, picture.stamp);
        picture.newName = step.newName;
        picture.target = ConcatText(plan.folder, step.newName);
        ok = step.renamed;
        break;
    }
    case CliAction::Trash:
        ok = TrashPictureNamed(files, plan.folder, picture.name, picture.stamp);
        // The one failure a trash has of its own: no trash on the picture's file system.
        if (!ok && fsys::LastFailure().cause != fsys::FailureCause::Changed &&
            fsys::Exists(picture.path) && !trash::WouldTrash(picture.path))
            noTrash = true;
        break;
    case CliAction::None:
        break;
    }
    if (plan.dryRun)
        picture.outcome = ok ? CliOutcome::WouldSucceed : CliOutcome::WouldFail;
    else if (!ok && fsys::LastFailure().cause == fsys::FailureCause::Changed)
        picture.outcome = CliOutcome::Changed;
    else
        picture.outcome = ok ? CliOutcome::Done : CliOutcome::Failed;
    if (!ok)
        picture.error = noTrash ? U8("这个文件系统上没有可用的回收站，图片留在原处")
                                : FailureText(fsys::LastFailure());
    return ok;
}

// The action on the kept pictures in list order; every picture is reported in its turn.
void ActOnPictures(const CliPlan& plan, const ListedPictures& pictures, RunCounts& counts,
                   RunReport& report) {
    DryRunFiles dryRun(plan.noReplace);
    // Every operation but a delete is recorded, and one that cannot be recorded is not done.
    BatchJournal journal(JournalOpOf(plan.action), plan.folder, plan.destination, "cli");
    const PictureFileOperations recorded =
        PictureFileOperations::Recorded(journal, true, plan.noReplace);
    const PictureFileOperations& files = plan.dryRun ? dryRun.operations()
                                         : plan.action == CliAction::Delete
                                             ? PictureFileOperations::Real()
                                             : recorded;
    PictureRenaming renaming;
    report.progress.start(plan.dryRun ? U8("预演") : U8("处理"), counts.kept);
    int handled = 0;
    for (const ListedPicture& listed : pictures) {
        PictureReport picture = ReportOf(plan.folder, listed);
        if (!picture.kept) {
            report.picture(picture);
            continue;
        }
        if (ActOnPicture(plan, files, renaming, picture))
            ++counts.succeeded;
        else
            ++(picture.outcome == CliOutcome::Skipped ? counts.skipped : counts.failed);
        report.picture(picture);
        report.progress.update(++handled);
    }
}

// --undo: the journal's batch undone in reverse order (or foretold), a line per step.
int RunUndo(const CliPlan& plan, CliConsole& console) {
    // A journal found in the folder of the journals is no better than that folder.
    if (!TextToQString(plan.journal).contains(QLatin1Char('/'))) {
        const fsys::Trust folder = JournalFolderTrust();
        if (folder != fsys::Trust::Trusted && folder != fsys::Trust::Missing)
            return UsageError(console, JournalTrustLine(JournalFolder(), folder, true));
    }
    const std::optional<Text> path = FindJournal(plan.journal);
    if (!path)
        return UsageError(console, plan.journal.isEmpty()
                                       ? U8("还没有记下任何一批操作")
                                       : ConcatText(U8("找不到操作日志："), plan.journal));
    fsys::Trust trust = fsys::Trust::Trusted;
    const std::optional<RecordedBatch> batch = ReadJournal(*path, &trust);
    if (trust != fsys::Trust::Trusted && trust != fsys::Trust::Missing)
        return UsageError(console, JournalTrustLine(*path, trust, false));
    if (!batch)
        return UsageError(console, ConcatText(U8("不是操作日志："), *path));
    if (batch->undone) {
        WriteLine(console.err, ForTerminal(TextToUtf8(ConcatText(
                                   U8("这批操作已经撤销过，没有改动任何文件："), *path))));
        return kExitSuccess;
    }
    int undone = 0;
    int refused = 0;
    UndoBatch(*batch, plan.dryRun, [&](const UndoStep& step) {
        ++(step.result == UndoResult::Refused ? refused : undone);
        WriteLine(console.out, plan.json ? UndoJsonLine(step) : UndoTextLine(step));
    });
    // Marked only when nothing is left, so that what was refused can be tried again.
    if (!plan.dryRun && refused == 0)
        MarkUndone(*path, refused);
    WriteLine(console.err, TextToUtf8(UndoSummaryLine(*path, undone, refused, plan.dryRun)));
    return refused == 0 ? kExitSuccess : kExitSomeFailed;
}

// --journals: the recorded batches, newest first.
int ListJournals(const CliPlan& plan, CliConsole& console) {
    const fsys::Trust folder = JournalFolderTrust();
    if (folder != fsys::Trust::Trusted && folder != fsys::Trust::Missing)
        return UsageError(console, JournalTrustLine(JournalFolder(), folder, true));
    // Every journal is read before a line is written, so that one not to be trusted stops the
    // listing before it starts.
    std::vector<RecordedBatch> batches;
    for (const Text& path : JournalPaths()) {
        fsys::Trust trust = fsys::Trust::Trusted;
        std::optional<RecordedBatch> batch = ReadJournal(path, &trust);
        if (trust != fsys::Trust::Trusted && trust != fsys::Trust::Missing)
            return UsageError(console, JournalTrustLine(path, trust, false));
        if (batch)
            batches.push_back(std::move(*batch));
    }
    for (const RecordedBatch& batch : batches)
        WriteLine(console.out, plan.json ? JournalJsonLine(batch) : JournalTextLine(batch));
    return kExitSuccess;
}

// The delete question was answered no: every kept picture is reported as declined.
void DeclinePictures(const CliPlan& plan, const ListedPictures& pictures, RunCounts& counts,
                     RunReport& report) {
    counts.declined = true;
    for (const ListedPicture& listed : pictures) {
        PictureReport picture = ReportOf(plan.folder, listed);
        if (picture.kept) {
            picture.action = plan.action;
            picture.outcome = CliOutcome::Declined;
        }
        if (plan.json)
            report.picture(picture);
    }
}

std::vector<Text> KeptNames(const ListedPictures& pictures) {
    std::vector<Text> names;
    for (const ListedPicture& picture : pictures)
        if (picture.kept)
            names.push_back(picture.name);
    return names;
}

} // namespace

int RunPlan(const CliPlan& plan, CliConsole& console, const QString& refusedCache) {
    if (plan.journals)
        return ListJournals(plan, console);
    if (plan.undo)
        return RunUndo(plan, console);
    // A batch that cannot be recorded does not start.
    if (!plan.dryRun && plan.action != CliAction::None && plan.action != CliAction::Delete &&
        !fsys::MakeFolders(JournalFolder())) {
        UsageError(console,
                   ConcatText(U8("无法写入操作日志的文件夹，没有改动任何文件："), JournalFolder()));
        return kExitSomeFailed;
    }
    // Refused before anything is read, so that a script learns at once.
    if (plan.action == CliAction::Delete && !plan.dryRun && !plan.yes && !console.inIsTerminal)
        return UsageError(console, U8("删除要先确认，但输入不是终端：确实要删除请加 --yes"));

    RunReport report(plan, console);
    fsys::Failure failure;
    ListedPictures pictures = ListPictures(plan.folder, failure);
    // A folder that cannot be read is no empty folder: nothing is judged, nothing touched.
    if (failure.cause != fsys::FailureCause::None)
        return UsageError(console, ConcatText(U8("无法读取文件夹 "), plan.folder, U8("："),
                                              FailureText(failure)));
    // Said once, before the pictures are measured without it.
    if (!refusedCache.isEmpty())
        WriteLine(console.err,
                  ForTerminal(TextToUtf8(ConcatText(
                      U8("picture-filter-cli: 不用缓存：缓存文件夹或其中的数据库不属于当前用户，"
                         "或其他用户也能写入，每张图片都重新测量："),
                      TextFromQString(refusedCache)))));
    RunCounts counts = JudgePictures(plan, pictures, report);

    if (plan.action == CliAction::None || counts.kept == 0) {
        if (plan.action != CliAction::None)
            for (const ListedPicture& picture : pictures)
                report.picture(ReportOf(plan.folder, picture));
        report.summary(counts);
        return kExitSuccess;
    }
    if (plan.action == CliAction::Delete && !plan.dryRun && !plan.yes &&
        !AskToDelete(console, KeptNames(pictures))) {
        DeclinePictures(plan, pictures, counts, report);
        report.summary(counts);
        return kExitSomeFailed;
    }
    ActOnPictures(plan, pictures, counts, report);
    report.summary(counts);
    return counts.failed == 0 ? kExitSuccess : kExitSomeFailed;
}

int RunCommandLine(const QStringList& arguments, CliConsole& console) {
    const CliArguments parsed = ParseArguments(arguments);
    switch (parsed.kind) {
    case CliArguments::Kind::Help:
        std::fputs(TextToUtf8(CliHelpText()).c_str(), console.out);
        return kExitSuccess;
    case CliArguments::Kind::Formats:
        std::fputs(TextToUtf8(CliFormatsText()).c_str(), console.out);
        return kExitSuccess;
    case CliArguments::Kind::Version:
        WriteLine(console.out, "picture-filter-cli " YL_VERSION);
        return kExitSuccess;
    case CliArguments::Kind::CompletionTable:
        std::fputs(TextToUtf8(CliCompletionTable()).c_str(), console.out);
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
    return RunPlan(parsed.plan, console, cache.refusedFolder());
}
