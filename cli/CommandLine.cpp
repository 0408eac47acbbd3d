/*
 * Turns the program's argument list into a CliArguments result: a request that needs no plan
 * (completion table, help, formats, version, clearing the cache), a usage error carried as one
 * line of text, or a plan to run. One static table of option groups drives all of it: the parser
 * registers every option from it, the readers walk it to check values and collect conditions, and
 * the help and completion texts are printed from it, so an option added there shows up in all of
 * them. ParseArguments calls the readers in a fixed order and stops at the first problem.
 * ReadRecall and ReadFolders come late because they look at the conditions and action the earlier
 * readers put into the plan.
 */
#include "cli/CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <optional>

#include <QCommandLineParser>
#include <QRegularExpression>

#include "cli/CliReport.h"
#include "files/FileSystem.h"
#include "filter/PicturesAhead.h"
#include "imaging/Decoders.h"
#include "picturelist/PicturePaths.h"

namespace {

// Upper bound for --jobs; ReadOptions reports a larger value as a usage error rather than lowering
// it.
constexpr int kMaxJobs = 256;

// The hidden switch the shell completions call to learn the options (see CliCompletionTable).
const char* const kCompletionTable = "completion-table";

// One option of the command line, with its help line. Conditions carry what they compare.
struct OptionSpec {
    // Every spelling of the option, short ones first; the last entry is the long name that
    // CheckValues and ReadConditions look values up by, so {"n", "dry-run"} is found as "dry-run".
    QStringList names;
    // CliCompletionTable also derives the completion kind of the option from this text.
    QString valueName; // empty for a switch
    const char* help;
    // Only when this is true do measure and comparison mean anything; plain options keep the
    // defaults below, and nothing reads them.
    bool isCondition = false;
    Measure measure = Measure::Width;
    Comparison comparison = Comparison::Equal;
};

struct OptionGroup {
    const char* title;
    std::vector<OptionSpec> options;
};

// A condition always has exactly one long spelling and carries the measure and comparison that
// ReadConditions copies into the plan.
OptionSpec ConditionOption(const char* name, const char* valueName, Measure measure,
                           Comparison comparison, const char* help) {
    return OptionSpec{
        {QString::fromLatin1(name)}, QString::fromUtf8(valueName), help, true, measure, comparison};
}

// Fills only names, value name and help, so the result is a plain option with isCondition false.
OptionSpec PlainOption(std::initializer_list<const char*> names, const char* valueName,
                       const char* help) {
    QStringList spelled;
    for (const char* name : names)
        spelled << QString::fromLatin1(name);
    return OptionSpec{std::move(spelled), QString::fromUtf8(valueName), help};
}

// Every option, in the order the help lists them; conditions in the order they are judged.
const std::vector<OptionGroup>& Groups() {
    using M = Measure;
    using C = Comparison;
    // A function-local static, built once on the first call. ReadConditions pushes conditions in
    // this table's order, not the command line's, so "--max-width 100 --min-width 10" yields the
    // min-width condition first.
    static const std::vector<OptionGroup> groups{
        {"条件（可以组合；同一项的最小值和最大值可以同时给出）：",
         {
             ConditionOption("width", "N", M::Width, C::Equal, "宽度等于 N 像素"),
             ConditionOption("min-width", "N", M::Width, C::AtLeast, "宽度至少 N 像素"),
             ConditionOption("max-width", "N", M::Width, C::AtMost, "宽度至多 N 像素"),
             ConditionOption("height", "N", M::Height, C::Equal, "高度等于 N 像素"),
             ConditionOption("min-height", "N", M::Height, C::AtLeast, "高度至少 N 像素"),
             ConditionOption("max-height", "N", M::Height, C::AtMost, "高度至多 N 像素"),
             ConditionOption("ratio", "X", M::AspectRatio, C::Equal,
                             "宽高比（宽÷高）等于 X，容差 0.0000001"),
             ConditionOption("min-ratio", "X", M::AspectRatio, C::AtLeast, "宽高比至少 X"),
             ConditionOption("max-ratio", "X", M::AspectRatio, C::AtMost, "宽高比至多 X"),
             ConditionOption("size", "KB", M::FileSize, C::Equal,
                             "文件大小的文字与 KB 相同，或两位小数的大小等于 KB"),
             ConditionOption("min-size", "KB", M::FileSize, C::AtLeast,
                             "文件大小至少 KB 千字节（1 KB = 1000 字节）"),
             ConditionOption("max-size", "KB", M::FileSize, C::AtMost, "文件大小至多 KB 千字节"),
         }},
        {"操作（至多一种，作用于留下的图片）：",
         {
             PlainOption({"delete"}, "", "删除；先在终端上询问，输入不是终端时必须加 --yes"),
             PlainOption({"copy-to"}, "文件夹", "复制到这个文件夹，替换同名的文件"),
             PlainOption({"move-to"}, "文件夹", "剪切到这个文件夹，替换同名的文件"),
             PlainOption({"rename"}, "模式",
                         "按模式改名：[i] 换成序号，从 1 起，改名成功后才加 1；扩展名不变"),
             PlainOption({"trash"}, "", "移到桌面的回收站，文件管理器可以从那里还原"),
         }},
        {"撤销（不带条件和操作；复制、剪切、改名、移到回收站都记在操作日志里）：",
         {
             PlainOption({"undo"}, "",
                         "按相反的顺序撤销一批操作；后面可以给日志的名字或路径，默认最近一批"),
             PlainOption({"journals"}, "", "列出记下的各批操作，最近的在前"),
         }},
        {"选项：",
         {
             PlainOption({"n", "dry-run"}, "", "只显示每张图片将会怎样，不改动任何文件"),
             PlainOption({"y", "yes"}, "", "删除前不询问"),
             PlainOption({"json"}, "", "每张图片输出一行 JSON（JSON Lines）"),
             PlainOption({"j", "jobs"}, "N", "测量图片用的线程数（默认每个处理器核心一个）"),
             PlainOption({"no-replace"}, "",
                         "复制、剪切时不替换目标文件夹里的同名文件，这样的图片跳过"),
             PlainOption({"no-cache"}, "", "不用缓存，每张图片都重新测量"),
             PlainOption({"clear-cache"}, "",
                         "先清空缓存（~/.cache/picture-filter）；不给文件夹时只清空缓存"),
             PlainOption({"formats"}, "", "列出能读取的图片格式及其扩展名"),
             PlainOption({"h", "help"}, "", "显示本帮助"),
             PlainOption({"version"}, "", "显示版本"),
         }},
    };
    // The table lives for the whole program, so the pointers FindOption returns into it never
    // dangle.
    return groups;
}

Text Q2T(const QString& s) {
    return TextFromQString(s);
}

// One letter gets a single dash, anything longer two: "n" gives "-n", "dry-run" gives "--dry-run".
QString Dashed(const QString& name) {
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// Only kind and error are set; the plan stays default-constructed and is not meant to be used.
CliArguments UsageError(const QString& message) {
    CliArguments result;
    result.kind = CliArguments::Kind::UsageError;
    result.error = Q2T(message);
    return result;
}

// Linear search over every spelling, short ones included; the hidden completion-table switch is
// not in the table, so it is never found here.
const OptionSpec* FindOption(const QString& name) {
    for (const OptionGroup& group : Groups())
        for (const OptionSpec& option : group.options)
            if (option.names.contains(name))
                return &option;
    return nullptr;
}

// The parser's own error, which names the option between quotes, told in one Chinese line.
QString ParseError(const QCommandLineParser& parser) {
    // Unknown options are checked first, and only the first of them is reported even when several
    // were given.
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty())
        return QStringLiteral("未知的选项：") + Dashed(unknown.first());
    // Captures what follows the first quote and any leading dashes, up to the closing quote or an
    // "=", so an error text quoting '--jobs' yields "jobs".
    const QRegularExpressionMatch quoted =
        QRegularExpression(QStringLiteral("'-*([^'=]*)")).match(parser.errorText());
    if (quoted.hasMatch()) {
        const QString name = quoted.captured(1);
        // A known option named in the error either is a switch that was given a value or lacks a
        // value it needs, and its valueName tells which; anything else falls through to the
        // parser's own text.
        if (const OptionSpec* option = FindOption(name))
            return QStringLiteral("选项 ") + Dashed(name) +
                   (option->valueName.isEmpty() ? QStringLiteral(" 不带值")
                                                : QStringLiteral(" 缺少值"));
    }
    return QStringLiteral("参数有误：") + parser.errorText();
}

// What a part of the arguments found wrong, in one line; nothing when that part is right.
using Problem = std::optional<QString>;

// A folder argument as a folder text ending in "/", or why it names no folder: the picture
// folder, or the destination of a copy or move.
Problem ReadFolder(bool destination, const QString& argument, Text& folder) {
    // The same word goes into every message below, so one function serves both the picture folder
    // and the destination.
    const QString what = destination ? QStringLiteral("目标文件夹") : QStringLiteral("文件夹");
    const Text text = Q2T(argument);
    // Zero means a usable folder; any other result is compared against errno values to choose the
    // message.
    const int error = fsys::FolderError(text);
    if (error == 0) {
        // The folder is written only on success; on a problem the caller's text is left as it was.
        folder = FolderWithSeparator(text);
        return std::nullopt;
    }
    switch (error) {
    case ENOENT:
        return what + QStringLiteral("不存在：") + argument;
    case ENOTDIR:
        // The path itself names a file, or passes through one on its way.
        if (fsys::Exists(text))
            return (destination ? QStringLiteral("目标不是文件夹：")
                                : QStringLiteral("不是文件夹：")) +
                   argument;
        return what + QStringLiteral("不存在（路径中有一段是文件，不是文件夹）：") + argument;
    // Lack of permission is reported against the parent folder that could not be entered.
    case EACCES:
        return QStringLiteral("无法进入") + what +
               QStringLiteral("所在的上一级文件夹（没有权限）：") + argument;
    // Any other error names the folder and adds the system's description of the error in
    // parentheses.
    default:
        return QStringLiteral("无法读取") + what + QStringLiteral("：") + argument +
               QStringLiteral("（") + TextToQString(SystemErrorText(error)) + QStringLiteral("）");
    }
}

QString OptionProblem(const QString& name, const QString& what) {
    return QStringLiteral("选项 ") + Dashed(name) + what;
}

// Every value given once, and not empty.
Problem CheckValues(const QCommandLineParser& parser) {
    // Runs before the readers, so they may take parser.value, which gives just one value, without
    // losing a repeat.
    for (const OptionGroup& group : Groups())
        for (const OptionSpec& option : group.options) {
            const QString name = option.names.last();
            const QStringList values = parser.values(name);
            // Switches and options that were not given are skipped; only options that take a value
            // are checked.
            if (option.valueName.isEmpty() || values.isEmpty())
                continue;
            // Each occurrence counts, so "--jobs 2 --jobs 4" is refused here instead of one value
            // quietly winning.
            if (values.size() > 1)
                return OptionProblem(name, QStringLiteral(" 只能给一次"));
            // An explicitly empty value such as --rename "" is refused before ReadAction could
            // store an empty pattern.
            if (values.first().isEmpty())
                return OptionProblem(name, QStringLiteral(" 的值是空的"));
        }
    return std::nullopt;
}

// The conditions, in the order the options are listed, each value holding a number.
Problem ReadConditions(const QCommandLineParser& parser, CliPlan& plan) {
    for (const OptionGroup& group : Groups())
        for (const OptionSpec& option : group.options) {
            // Looked up by the long name, which matches whichever spelling was typed.
            const QString name = option.names.last();
            if (!option.isCondition || !parser.isSet(name))
                continue;
            const Text entry = Q2T(parser.value(name));
            // Read by the window's rules, but a value with no number in it would silently count
            // as 0 there; here it is refused.
            const bool integer =
                option.measure == Measure::Width || option.measure == Measure::Height;
            if (integer ? !TextBeginsWithInt(entry) : !TextBeginsWithReal(entry))
                return OptionProblem(name, QStringLiteral(" 的值不是数：") + parser.value(name));
            // The value is stored as the given text, not as a converted number.
            plan.conditions.push_back(Condition{option.measure, option.comparison, entry});
        }
    return std::nullopt;
}

// One action at most, with its pattern for a rename.
Problem ReadAction(const QCommandLineParser& parser, CliPlan& plan) {
    // All given actions are collected so the message can name each one, e.g. "--delete 和 --trash".
    QStringList actions;
    for (const char* name : {"delete", "copy-to", "move-to", "rename", "trash"})
        if (parser.isSet(QString::fromLatin1(name)))
            actions << Dashed(QString::fromLatin1(name));
    if (actions.size() > 1)
        return QStringLiteral("只能选一种操作，却给了 ") + actions.join(QStringLiteral(" 和 "));
    // After the check above at most one of these is set, so the order of this chain does not
    // matter.
    if (parser.isSet(QStringLiteral("delete")))
        plan.action = CliAction::Delete;
    else if (parser.isSet(QStringLiteral("copy-to")))
        plan.action = CliAction::Copy;
    else if (parser.isSet(QStringLiteral("move-to")))
        plan.action = CliAction::Move;
    else if (parser.isSet(QStringLiteral("rename"))) {
        plan.action = CliAction::Rename;
        // The pattern is read only for a rename; other actions leave it empty.
        plan.pattern = Q2T(parser.value(QStringLiteral("rename")));
    } else if (parser.isSet(QStringLiteral("trash")))
        plan.action = CliAction::Trash;
    // Read after the action is known because it is only allowed with copy or move; with no action
    // at all it is also refused.
    plan.noReplace = parser.isSet(QStringLiteral("no-replace"));
    if (plan.noReplace && plan.action != CliAction::Copy && plan.action != CliAction::Move)
        return QStringLiteral("选项 --no-replace 只能和 --copy-to 或 --move-to 一起用");
    return std::nullopt;
}

// --undo and --journals, which stand alone: no condition, no action, at most a journal.
Problem ReadRecall(const QCommandLineParser& parser, CliPlan& plan) {
    // Runs after ReadConditions and ReadAction so that it can reject any condition or action given
    // next to --undo or --journals.
    plan.undo = parser.isSet(QStringLiteral("undo"));
    plan.journals = parser.isSet(QStringLiteral("journals"));
    if (!plan.undo && !plan.journals)
        return std::nullopt;
    const QString name = plan.undo ? QStringLiteral("--undo") : QStringLiteral("--journals");
    if (plan.undo && plan.journals)
        return QStringLiteral("--undo 和 --journals 只能选一个");
    if (!plan.conditions.empty() || plan.action != CliAction::None)
        return name + QStringLiteral(" 不能和条件或操作一起用");
    // For --undo the positional argument is a journal name or path, not a folder, which is why
    // ParseArguments skips ReadFolders in this case.
    const QStringList positional = parser.positionalArguments();
    if (plan.journals && !positional.isEmpty())
        return QStringLiteral("--journals 不带文件夹");
    // More than one journal is refused with the count, e.g. two arguments give a message with 2.
    if (positional.size() > 1)
        return QStringLiteral("--undo 只能给一个操作日志，却给了 %1 个").arg(positional.size());
    if (!positional.isEmpty())
        plan.journal = Q2T(positional.first());
    return std::nullopt;
}

// The switches, and the number of workers.
Problem ReadOptions(const QCommandLineParser& parser, CliPlan& plan) {
    // Each switch maps directly to a plan field; only --no-cache is inverted.
    plan.useCache = !parser.isSet(QStringLiteral("no-cache"));
    plan.clearCache = parser.isSet(QStringLiteral("clear-cache"));
    plan.dryRun = parser.isSet(QStringLiteral("dry-run"));
    plan.yes = parser.isSet(QStringLiteral("yes"));
    plan.json = parser.isSet(QStringLiteral("json"));
    // The default is set first, so the plan holds a worker count whether or not --jobs was given.
    plan.jobs = PicturesAhead::DefaultWorkers();
    if (!parser.isSet(QStringLiteral("jobs")))
        return std::nullopt;
    bool ok = false;
    // Surrounding spaces are trimmed; "4x" or "" fails the conversion, while "0" converts but
    // fails the range check, as does "300".
    const int jobs = parser.value(QStringLiteral("jobs")).trimmed().toInt(&ok);
    if (!ok || jobs < 1 || jobs > kMaxJobs)
        return QStringLiteral("选项 --jobs 要一个 1 到 %1 之间的整数：%2")
            .arg(kMaxJobs)
            .arg(parser.value(QStringLiteral("jobs")));
    plan.jobs = jobs;
    return std::nullopt;
}

// The one picture folder, and the destination of a copy or move: existing folders both.
Problem ReadFolders(const QCommandLineParser& parser, CliPlan& plan) {
    // The picture folder comes from the positional arguments, and exactly one is required.
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return QStringLiteral("缺少文件夹");
    if (positional.size() > 1)
        return QStringLiteral("只能给一个文件夹，却给了 %1 个").arg(positional.size());
    // The picture folder is checked first, so when both folders are bad only the picture folder is
    // reported.
    if (Problem problem = ReadFolder(false, positional.first(), plan.folder))
        return problem;

    if (plan.action == CliAction::Copy || plan.action == CliAction::Move) {
        const QString name =
            plan.action == CliAction::Copy ? QStringLiteral("copy-to") : QStringLiteral("move-to");
        // CheckValues has already made sure the destination value is given once and is not empty.
        return ReadFolder(true, parser.value(name), plan.destination);
    }
    return std::nullopt;
}

} // namespace

// Registers every table option plus the hidden switch, then reports the first problem found or the
// kind of request.
CliArguments ParseArguments(const QStringList& arguments) {
    QCommandLineParser parser;
    for (const OptionGroup& group : Groups())
        for (const OptionSpec& option : group.options)
            parser.addOption(QCommandLineOption(option.names, QString(), option.valueName));
    // Hidden from the help and from the completion table, since it is not in the table.
    parser.addOption(QCommandLineOption(QString::fromLatin1(kCompletionTable)));
    // parse() returns false on unknown options or missing values instead of ending the process, so
    // the error becomes a one-line usage error here.
    if (!parser.parse(arguments))
        return UsageError(ParseError(parser));

    CliArguments result;
    // These four requests are answered before any other argument is checked, in this order, so
    // "--help --jobs 0" prints the help rather than a jobs error.
    if (parser.isSet(QString::fromLatin1(kCompletionTable))) {
        result.kind = CliArguments::Kind::CompletionTable;
        return result;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        result.kind = CliArguments::Kind::Help;
        return result;
    }
    if (parser.isSet(QStringLiteral("formats"))) {
        result.kind = CliArguments::Kind::Formats;
        return result;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        result.kind = CliArguments::Kind::Version;
        return result;
    }
    // Each part in turn; the first problem found is the one reported.
    CliPlan& plan = result.plan;
    Problem problem = CheckValues(parser);
    if (!problem)
        problem = ReadConditions(parser, plan);
    if (!problem)
        problem = ReadAction(parser, plan);
    if (!problem)
        problem = ReadOptions(parser, plan);
    if (!problem)
        problem = ReadRecall(parser, plan);
    // --clear-cache without a folder only empties the cache.
    if (!problem && plan.clearCache && !plan.undo && !plan.journals &&
        parser.positionalArguments().isEmpty()) {
        result.kind = CliArguments::Kind::ClearCache;
        return result;
    }
    // --undo and --journals work without a folder.
    if (!problem && !plan.undo && !plan.journals)
        problem = ReadFolders(parser, plan);
    if (problem)
        return UsageError(*problem);
    result.kind = CliArguments::Kind::Run;
    return result;
}

Text CliHelpText() {
    QString help = QStringLiteral(
        "用法：picture-filter-cli [条件…] [操作] [选项] 文件夹\n"
        "      picture-filter-cli --undo [--dry-run] [--json] [操作日志]\n"
        "      picture-filter-cli --journals [--json]\n"
        "\n"
        "列出文件夹里的图片（完整的扩展名是 --formats 所列的之一，不分大小写；\n"
        "没有扩展名或只有扩展名一段的文件不算），按宽度、高度、宽高比和文件大小\n"
        "筛选，再对留下的图片执行一种操作。筛选和操作的规则与砚澜图片筛选器的窗口相同；数值按\n"
        "窗口的规则读取，全角数字也可以。没有操作时，每张留下的图片输出一行：文件名、大小\n"
        "（KB）、宽×高。汇总写到标准错误。无法读取的文件和开头不是任何图片格式的文件报告原因，\n"
        "决不处理；列出和测量之后被替换或改动过的图片也不处理，报告为“文件已改动”（JSON 的\n"
        "outcome 为 changed）。\n"
        "\n"
        "大小按 1 KB = 1000 字节计，与窗口的列表相同：先四舍五入到两位小数，以单精度保存，\n"
        "再写成六位有效数字，例如 13,301,069 字节显示为 13301.1。--size 13301.1 留下它，\n"
        "两位小数的 --size 13301.07 也留下它；--min-size 和 --max-size 比较的是 13301.1。\n");
    // Each group prints its title, then one line per option in table order.
    for (const OptionGroup& group : Groups()) {
        help += QStringLiteral("\n") + QString::fromUtf8(group.title) + QStringLiteral("\n");
        for (const OptionSpec& option : group.options) {
            QStringList names;
            for (const QString& name : option.names)
                names << Dashed(name);
            QString left = QStringLiteral("  ") + names.join(QStringLiteral(", "));
            if (!option.valueName.isEmpty())
                left += QStringLiteral(" ") + option.valueName;
            // Pads by display width: a Chinese character takes two columns.
            int width = 0;
            for (const QChar c : left)
                width += c.unicode() >= 0x1100 ? 2 : 1;
            left += QString(std::max(1, 24 - width), QLatin1Char(' '));
            help += left + QString::fromUtf8(option.help) + QStringLiteral("\n");
        }
    }
    help +=
        QStringLiteral("\n"
                       "退出状态：0 全部成功；1 有图片未能处理（预演时：将无法处理），原因写在\n"
                       "它的那一行；2 用法错误，或文件夹无法读取，这时没有改动任何文件。\n"
                       "\n"
                       "复制或剪切替换掉的同名文件先移到回收站，其间才出现的同名文件也一样，\n"
                       "决不被覆盖。操作日志在\n"
                       "$XDG_STATE_HOME/picture-filter/（默认 ~/.local/state/picture-filter/），\n"
                       "保留最近 100 批。\n");
    return Q2T(help);
}

// The built-in formats are fixed text; each added decoder then adds one line of its name and
// extensions, separated by a tab.
Text CliFormatsText() {
    QString text = QStringLiteral("JPEG\t.jpg .jpeg\n"
                                  "PNG\t.png\n"
                                  "GIF\t.gif\n"
                                  "BMP\t.bmp\n"
                                  "TIFF\t.tif .tiff\n"
                                  "ICO\t.ico\n");
    for (const AddedDecoder& decoder : AddedDecoders())
        text += QString::fromStdString(decoder.name) + QLatin1Char('\t') +
                QString::fromStdString(decoder.extensions) + QLatin1Char('\n');
    return Q2T(text);
}

// One line per table option with four tab-separated fields: spellings, kind, value name and help.
Text CliCompletionTable() {
    QString table;
    for (const OptionGroup& group : Groups())
        for (const OptionSpec& option : group.options) {
            QStringList names;
            for (const QString& name : option.names)
                names.prepend(Dashed(name)); // the long name first
            // What follows the option: a folder, a file, or a value the shell cannot offer.
            const QString& value = option.valueName;
            // A switch takes nothing; a value name equal to the folder word means a folder, one
            // ending in the file word means a file, and anything else is a value the shell cannot
            // offer.
            const char* kind = value.isEmpty()                          ? "switch"
                               : value == QStringLiteral("文件夹")      ? "folder"
                               : value.endsWith(QStringLiteral("文件")) ? "file"
                                                                        : "value";
            table += names.join(QLatin1Char(' ')) + QLatin1Char('\t') + QString::fromLatin1(kind) +
                     QLatin1Char('\t') + value + QLatin1Char('\t') +
                     QString::fromUtf8(option.help) + QLatin1Char('\n');
        }
    return Q2T(table);
}
