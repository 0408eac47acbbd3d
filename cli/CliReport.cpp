/*
 * Turns the command line's results into words. It builds the per-picture, undo-step and journal
 * lines, each either as tab-separated terminal text or as one JSON object on one line, plus the
 * summary lines that end a run or an undo, the delete question and the progress line. Small
 * switches map actions, outcomes and reasons to Chinese words and to JSON keys, so the text and
 * JSON forms of one record agree. The picture, undo and journal text lines pass each text piece
 * through ForTerminal. No function keeps state; each builds its result from its arguments alone.
 */
#include "cli/CliReport.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "messages/Messages.h"
#include "text/JsonLine.h"

namespace {

// What the action is called in the window, and in JSON.
Text ActionVerb(CliAction action) {
    // None has no verb and gives an empty Text. OutcomeWords and SummaryLine both use this, so an
    // outcome and its summary name the action with the same verb.
    switch (action) {
    case CliAction::Delete:
        return U8("删除");
    case CliAction::Copy:
        return U8("复制");
    case CliAction::Move:
        return U8("剪切");
    case CliAction::Rename:
        return U8("改名");
    case CliAction::Trash:
        return U8("移到回收站");
    case CliAction::None:
        break;
    }
    return Text();
}

// None gives an empty key, but PictureJsonLine calls this only once an action ran.
const char* ActionKey(CliAction action) {
    switch (action) {
    case CliAction::Delete:
        return "delete";
    case CliAction::Copy:
        return "copy";
    case CliAction::Move:
        return "move";
    case CliAction::Rename:
        return "rename";
    case CliAction::Trash:
        return "trash";
    case CliAction::None:
        break;
    }
    return "";
}

// Declined falls through to the return after the switch, and so does any value the switch does not
// name.
const char* OutcomeKey(CliOutcome outcome) {
    switch (outcome) {
    case CliOutcome::Done:
        return "done";
    case CliOutcome::Failed:
        return "failed";
    case CliOutcome::WouldSucceed:
        return "would-succeed";
    case CliOutcome::WouldFail:
        return "would-fail";
    case CliOutcome::Skipped:
        return "skipped";
    case CliOutcome::Changed:
        return "changed";
    case CliOutcome::Declined:
        break;
    }
    return "declined";
}

// The words are built around the verb. For example, Copy gives 已复制 when done and 将无法复制 when it
// would fail. Declined, or any value not named, gives 未 followed by the verb.
Text OutcomeWords(CliAction action, CliOutcome outcome) {
    const Text verb = ActionVerb(action);
    switch (outcome) {
    case CliOutcome::Done:
        return ConcatText(U8("已"), verb);
    case CliOutcome::Failed:
        return ConcatText(verb, U8("失败"));
    case CliOutcome::WouldSucceed:
        return ConcatText(U8("将"), verb);
    case CliOutcome::WouldFail:
        return ConcatText(U8("将无法"), verb);
    case CliOutcome::Skipped:
        return ConcatText(U8("目标已有同名文件，未"), verb);
    case CliOutcome::Changed:
        return ConcatText(U8("文件已改动，未"), verb);
    case CliOutcome::Declined:
        break;
    }
    return ConcatText(U8("未"), verb);
}

// Digits as UTF-8, for the std::string lines.
std::string Count(int n) {
    return TextToUtf8(IntToText(n));
}

} // namespace

// Fields are added in a fixed order. Which action fields appear depends on the action: target for
// copy, move and rename; new_name for rename only; target_existed for copy and move only.
std::string PictureJsonLine(const PictureReport& p) {
    JsonLine line;
    line.string("name", p.name)
        .string("path", p.path)
        .string("size_kb", p.sizeText)
        .integer("width", p.size.width)
        .integer("height", p.size.height)
        .number("ratio", AspectRatioOf(p.size))
        .boolean("kept", p.kept);
    // After an action, error carries the action's own reason. The unreadable text is not written
    // separately here.
    if (p.action != CliAction::None) {
        line.utf8("action", ActionKey(p.action)).utf8("outcome", OutcomeKey(p.outcome));
        if (p.action != CliAction::Delete && p.action != CliAction::Trash)
            line.string("target", p.target);
        if (p.action == CliAction::Rename)
            line.string("new_name", p.newName);
        if (p.action == CliAction::Copy || p.action == CliAction::Move)
            line.boolean("target_existed", p.targetExisted);
        if (!p.error.isEmpty())
            line.string("error", p.error);
    } else if (!p.unreadable.isEmpty()) {
        line.string("error", p.unreadable);
    }
    return line.text();
}

// Numbers and the fixed separators are appended as they are. Only the texts (name, size, target,
// outcome words, error) pass through ForTerminal.
std::string PictureTextLine(const PictureReport& p) {
    // Appended piece by piece: one string grows, and no temporary is joined in front of another.
    std::string line;
    const auto add = [&line](const Text& text) {
        line += ForTerminal(TextToUtf8(text));
    };
    add(p.name);
    line += '\t';
    add(p.sizeText);
    line += " KB\t";
    line += Count(p.size.width);
    line += TextToUtf8(U8("×"));
    line += Count(p.size.height);
    // Without an action the line ends after width×height, plus the unreadable reason when there is
    // one.
    if (p.action == CliAction::None) {
        if (!p.unreadable.isEmpty()) {
            line += '\t';
            add(p.unreadable);
        }
        return line;
    }
    if (p.action != CliAction::Delete && p.action != CliAction::Trash) {
        line += "\t→ ";
        // A rename shows just the new name, while copy and move show the full target path.
        add(p.action == CliAction::Rename ? p.newName : p.target);
    }
    line += '\t';
    add(OutcomeWords(p.action, p.outcome));
    // The replacement note appears only when a file was at the target and the picture was or would
    // be copied or moved. Skipped and failed pictures get none.
    const bool replacing = (p.action == CliAction::Copy || p.action == CliAction::Move) &&
                           p.targetExisted &&
                           (p.outcome == CliOutcome::Done || p.outcome == CliOutcome::WouldSucceed);
    if (replacing)
        add(p.outcome == CliOutcome::Done ? U8("（替换了同名文件）") : U8("（将替换同名文件）"));
    if (!p.error.isEmpty()) {
        // The error follows the outcome words after a full-width colon, in the same column with no
        // tab.
        add(U8("："));
        add(p.error);
    }
    return line;
}

// The checks run in order: no action gives just the counts; nothing kept; declined; dry run
// predictions; then real results.
Text SummaryLine(const RunCounts& counts, CliAction action, bool dryRun) {
    Text line = ConcatText(dryRun ? U8("预演：") : Text(), U8("共 "), IntToText(counts.listed),
                           U8(" 张图片，留下 "), IntToText(counts.kept), U8(" 张"));
    if (action == CliAction::None)
        return line;
    const Text verb = ActionVerb(action);
    // Zero kept is tested before declined, so a run that kept nothing never reads as declined.
    if (counts.kept == 0)
        return ConcatText(line, U8("。没有图片等待处理"));
    if (counts.declined)
        return ConcatText(line, U8("。没有"), verb, U8("任何图片"));
    // Present only when something was skipped. For example, 2 skipped gives "，2 张因目标已有同名文件而跳过".
    const Text skipped = counts.skipped == 0 ? Text()
                                             : ConcatText(U8("，"), IntToText(counts.skipped),
                                                          U8(" 张因目标已有同名文件而跳过"));
    // For example, 3 succeeding and 1 failing on a copy dry run give "；3 张将复制，1 张将无法复制", then any
    // skipped clause, then the note that nothing changed.
    if (dryRun)
        return ConcatText(line, U8("；"), IntToText(counts.succeeded), U8(" 张将"), verb, U8("，"),
                          IntToText(counts.failed), U8(" 张将无法"), verb, skipped,
                          U8("。没有改动任何文件"));
    line = ConcatText(line, U8("；"), IntToText(counts.succeeded), U8(" 张"), verb, U8("成功，"),
                      IntToText(counts.failed), U8(" 张失败"), skipped);
    // The window's closing message guesses one cause for every failure; here each failed
    // picture's line tells its own.
    if (counts.failed > 0)
        return ConcatText(line, U8("。失败的原因写在各张图片的那一行"));
    // The window's closing message; a delete ends without one there.
    switch (action) {
    // Failures returned above, so counts.failed is 0 whenever this is reached.
    case CliAction::Copy:
        return ConcatText(line, U8("。"), CopyClosingMessage(counts.failed).text);
    case CliAction::Move:
    case CliAction::Rename:
        return ConcatText(line, U8("。"), RowsLeftMessage(verb, counts.failed).text);
    default:
        return line;
    }
}

// No recorded cause gives an empty Text, which callers test with isEmpty. System, and any cause
// the switch does not name, fall to the system's words for the errno.
Text FailureText(const fsys::Failure& failure) {
    using C = fsys::FailureCause;
    switch (failure.cause) {
    case C::None:
        return Text();
    case C::NoPermission:
        return U8("没有权限");
    case C::ReadOnlyFile:
        return U8("文件是只读的");
    case C::TargetReadOnly:
        return U8("目标处的同名文件是只读的");
    case C::DiskFull:
        return U8("磁盘已满");
    case C::ReadOnlyFileSystem:
        return U8("文件系统是只读的");
    case C::NameTaken:
        return U8("名字已被占用");
    case C::Vanished:
        return U8("文件已不存在");
    case C::NameNotAllowed:
        return U8("名字不允许用作文件名（不能含有 /，也不能是 . 或 ..）");
    case C::IsFolder:
        return U8("这是文件夹，不是文件");
    case C::TargetIsFolder:
        return U8("目标处是同名的文件夹");
    case C::NotRegularFile:
        return U8("不是普通文件");
    case C::SameFile:
        return U8("目标就是文件自己");
    case C::Changed:
        return U8("文件在列出和测量之后被替换或改动过");
    case C::System:
        break;
    }
    return SystemErrorText(failure.error);
}

// When TextFromUtf8 gives no value for the library's message, the fixed words 系统错误 are used
// instead.
Text SystemErrorText(int error) {
    const std::string words = std::generic_category().message(error);
    return TextFromUtf8(words).value_or(U8("系统错误"));
}

// At most five names are shown, each with control characters replaced. For example, 8 names show
// five, then "还有 3 张" with the pointer to --dry-run.
Text DeleteQuestionText(const std::vector<Text>& names) {
    constexpr size_t kShown = 5;
    const int count = int(names.size());
    Text text = ConcatText(U8("将删除 "), IntToText(count), U8(" 张图片：\n"));
    for (size_t i = 0; i < names.size() && i < kShown; ++i)
        text = ConcatText(text, U8("  "), U8(ForTerminal(TextToUtf8(names[i]))), U8("\n"));
    if (names.size() > kShown)
        text = ConcatText(text, U8("  ……还有 "), IntToText(int(names.size() - kShown)),
                          U8(" 张。完整的清单：加 --dry-run 再运行一次，不删除任何文件\n"));
    return ConcatText(text, DeleteQuestion(count), U8("[y/N] "));
}

// Rate and time left appear only once done and seconds are both positive, so there is no division
// by zero. For example, 50 of 650 done in 10 s gives a rate of 5.0 and left = 600/5 = 120, shown
// as 2 分 0 秒.
Text ProgressText(const Text& activity, int done, int total, double seconds) {
    Text line =
        ConcatText(activity, U8(" "), IntToText(done), U8("/"), IntToText(total), U8(" 张"));
    if (done <= 0 || seconds <= 0)
        return line;
    const double rate = done / seconds;
    line =
        ConcatText(line, U8("，每秒 "), SingleToText(float(RoundToDecimals(rate, 1))), U8(" 张"));
    // Capped, so that a crawling rate still gives a number that fits.
    const auto left = static_cast<std::int32_t>(std::lround(std::min((total - done) / rate, 1e7)));
    // Hours drop the seconds. For example, 3725 s shows as 1 小时 2 分.
    if (left >= 3600)
        return ConcatText(line, U8("，还要约 "), IntToText(left / 3600), U8(" 小时 "),
                          IntToText(left % 3600 / 60), U8(" 分"));
    if (left >= 60)
        return ConcatText(line, U8("，还要约 "), IntToText(left / 60), U8(" 分 "),
                          IntToText(left % 60), U8(" 秒"));
    return ConcatText(line, U8("，还要约 "), IntToText(left), U8(" 秒"));
}

// The answer is trimmed and lowercased before comparing. An empty answer (only Enter) is no,
// matching the [y/N] default.
bool IsYesAnswer(const Text& answer) {
    const QString a = TextToQString(answer).trimmed().toLower();
    return a == QStringLiteral("y") || a == QStringLiteral("yes") || a == QStringLiteral("是");
}

// Bytes are replaced one by one. UTF-8 multibyte sequences use only bytes of 0x80 and above, so
// they pass unchanged, while tab and newline become '?' and cannot break the columns.
std::string ForTerminal(const std::string& utf8) {
    std::string out = utf8;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return out;
}

namespace {

// Restore, and any value not named, give 从回收站还原.
Text UndoActionWords(UndoAction action) {
    switch (action) {
    case UndoAction::MoveBack:
        return U8("移回原处");
    case UndoAction::RemoveCopy:
        return U8("删除副本");
    case UndoAction::TrashCopy:
        return U8("副本移到回收站（原图已不在）");
    case UndoAction::Restore:
        break;
    }
    return U8("从回收站还原");
}

const char* UndoActionKey(UndoAction action) {
    switch (action) {
    case UndoAction::MoveBack:
        return "move-back";
    case UndoAction::RemoveCopy:
        return "remove-copy";
    case UndoAction::TrashCopy:
        return "trash-copy";
    case UndoAction::Restore:
        break;
    }
    return "restore";
}

// None has an empty key. UndoJsonLine writes a reason only for a refused step.
const char* UndoReasonKey(UndoReason reason) {
    switch (reason) {
    case UndoReason::None:
        return "";
    case UndoReason::NameTaken:
        return "name-taken";
    case UndoReason::Changed:
        return "changed";
    case UndoReason::Missing:
        return "missing";
    case UndoReason::NotInTrash:
        return "not-in-trash";
    case UndoReason::Foreign:
        return "foreign";
    case UndoReason::Failed:
        break;
    }
    return "failed";
}

Text UndoReasonWords(UndoReason reason) {
    switch (reason) {
    case UndoReason::None:
        return Text();
    case UndoReason::NameTaken:
        return U8("原处已有同名文件");
    case UndoReason::Changed:
        return U8("副本已改动，和复制时不同");
    case UndoReason::Missing:
        return U8("文件已不在这批操作留下的地方");
    case UndoReason::NotInTrash:
        return U8("回收站里已没有这个文件");
    case UndoReason::Foreign:
        return U8("不是这批操作动过的文件，不予处理");
    case UndoReason::Failed:
        break;
    }
    return U8("文件系统拒绝了操作");
}

// A batch without a known operation shows "?" in text. The JSON line writes null instead.
Text JournalOpWords(std::optional<JournalOp> op) {
    if (!op)
        return U8("?");
    switch (*op) {
    case JournalOp::Copy:
        return U8("复制");
    case JournalOp::Move:
        return U8("剪切");
    case JournalOp::Rename:
        return U8("改名");
    case JournalOp::Trash:
        break;
    }
    return U8("移到回收站");
}

// The part after the last '/'. With no '/', lastIndexOf gives -1, so mid(0) keeps the whole path.
Text JournalName(const Text& path) {
    const QString p = TextToQString(path);
    return TextFromQString(p.mid(p.lastIndexOf(QLatin1Char('/')) + 1));
}

} // namespace

// Trusted, Missing and Unreadable share the words 无法读取. The folder flag picks between the folder
// and file wording.
Text JournalTrustLine(const Text& path, fsys::Trust trust, bool folder) {
    Text why;
    switch (trust) {
    case fsys::Trust::NotOwned:
        why = U8("它或它所在的文件夹不属于当前用户");
        break;
    case fsys::Trust::OpenToOthers:
        why = U8("它或它所在的文件夹其他用户也能写入");
        break;
    case fsys::Trust::NotPlain:
        why = folder ? U8("不是普通文件夹（可能是链接）") : U8("不是普通文件（可能是链接）");
        break;
    case fsys::Trust::TooLarge:
        why = U8("大于 64 MB");
        break;
    case fsys::Trust::Trusted:
    case fsys::Trust::Missing:
    case fsys::Trust::Unreadable:
        why = U8("无法读取");
        break;
    }
    return ConcatText(folder ? U8("不采信操作日志的文件夹（") : U8("不采信操作日志（"), why,
                      U8("），没有改动任何文件："), path);
}

// Each piece carries its own leading separator; the first has none.
std::string UndoTextLine(const UndoStep& step) {
    // Appended piece by piece, as the picture lines are.
    std::string line;
    const auto add = [&line](const char* separator, const Text& text) {
        line += separator;
        line += ForTerminal(TextToUtf8(text));
    };
    add("", UndoActionWords(step.action));
    add("\t", step.path);
    if (!step.back.isEmpty())
        add("\t→ ", step.back);
    // A refused step gets the reason after the colon. A None reason adds nothing after it.
    switch (step.result) {
    case UndoResult::Done:
        add("\t", U8("已撤销"));
        break;
    case UndoResult::Would:
        add("\t", U8("将撤销"));
        break;
    case UndoResult::Refused:
        add("\t", ConcatText(U8("无法撤销："), UndoReasonWords(step.reason)));
        break;
    }
    return line;
}

std::string UndoJsonLine(const UndoStep& step) {
    JsonLine line;
    line.utf8("op", JournalOpKey(step.op))
        .utf8("action", UndoActionKey(step.action))
        .string("path", step.path);
    if (!step.back.isEmpty())
        line.string("back", step.back);
    // Any result other than Done or Would is written as refused.
    const char* outcome = step.result == UndoResult::Done    ? "undone"
                          : step.result == UndoResult::Would ? "would-undo"
                                                             : "refused";
    line.utf8("outcome", outcome);
    if (step.result == UndoResult::Refused)
        line.utf8("reason", UndoReasonKey(step.reason));
    return line.text();
}

// Only the journal's file name is shown, not its folder.
Text UndoSummaryLine(const Text& journal, int undone, int refused, bool dryRun) {
    const Text name = JournalName(journal);
    if (dryRun)
        return ConcatText(U8("预演撤销 "), name, U8("："), IntToText(undone), U8(" 项将撤销，"),
                          IntToText(refused), U8(" 项无法撤销。没有改动任何文件"));
    return ConcatText(U8("撤销 "), name, U8("："), IntToText(undone), U8(" 项已撤销，"),
                      IntToText(refused), U8(" 项无法撤销"));
}

std::string JournalTextLine(const RecordedBatch& batch) {
    std::string line;
    const auto add = [&line](const char* separator, const Text& text) {
        line += separator;
        line += ForTerminal(TextToUtf8(text));
    };
    // Text shows local time, while the JSON line writes UTC in ISO form with milliseconds.
    const QString time = batch.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    add("", JournalName(batch.path));
    add("\t", TextFromQString(time));
    add("\t", JournalOpWords(batch.operation));
    add("\t", batch.folder);
    if (!batch.destination.isEmpty())
        add("\t→ ", batch.destination);
    // The count is doneCount(), the operations the batch completed.
    add("\t", ConcatText(IntToText(batch.doneCount()), U8(" 项")));
    if (batch.undone)
        add("\t", U8("已撤销"));
    return line;
}

std::string JournalJsonLine(const RecordedBatch& batch) {
    JsonLine line;
    line.string("journal", JournalName(batch.path))
        .string("path", batch.path)
        .string("time", batch.time.toUTC().toString(Qt::ISODateWithMs));
    // A missing operation is written as JSON null rather than left out, so every line carries the
    // key.
    if (batch.operation)
        line.utf8("operation", JournalOpKey(*batch.operation));
    else
        line.null("operation");
    line.string("folder", batch.folder);
    if (!batch.destination.isEmpty())
        line.string("destination", batch.destination);
    line.string("by", batch.by).integer("count", batch.doneCount()).boolean("undone", batch.undone);
    return line.text();
}
