/*
 * Builds every Message and Text the user sees from fixed wording, joining counts, screen sizes and
 * operation names into it with ConcatText. Each function stands alone and keeps no state, so calls
 * may come in any order.
 */
#include "messages/Messages.h"

Message NoConditionMessage() {
    return {U8("请选择至少一个筛选条件"), FlagsError, U8("错误")};
}

Message MissingValueMessage(Measure measure, int screenWidth, int screenHeight) {
    Text text;
    // The example is taken from the caller's screen, so it always fits the display in use. For the
    // aspect ratio it goes through ScreenAspectRatio.
    switch (measure) {
    case Measure::Width:
        text = ConcatText(U8("请输入宽度。例如:"), IntToText(screenWidth));
        break;
    case Measure::Height:
        text = ConcatText(U8("请输入高度。例如:"), IntToText(screenHeight));
        break;
    case Measure::AspectRatio:
        text = ConcatText(U8("请输入宽高比。例如:"),
                          DoubleToText(ScreenAspectRatio(screenWidth, screenHeight)));
        break;
    case Measure::FileSize:
        text = U8("请输入文件大小。例如:500");
        break;
    }
    return {text, FlagsError, U8("错误")};
}

// Both sides become double before dividing, so 1920 by 1080 gives 1.777… rather than the integer
// 1.
double ScreenAspectRatio(int screenWidth, int screenHeight) {
    return static_cast<double>(screenWidth) / static_cast<double>(screenHeight);
}

Text PictureFolderPrompt() {
    return U8("请指定图片所在目录");
}

Text CopyDestinationPrompt() {
    return U8("想把图片复制到哪里去？");
}

Text MoveDestinationPrompt() {
    return U8("想把图片剪切到哪里去？");
}

Message EmptyListMessage() {
    return {U8("没有图片等待处理"), FlagsInformation, U8("!")};
}

Text DeleteQuestion(int n) {
    return ConcatText(U8("真的要删除这"), IntToText(n), U8("张图片吗？"));
}

// The box's text is DeleteQuestion(n) itself, so the window and the command line ask the same
// words.
Message DeleteQuestionMessage(int n) {
    return {DeleteQuestion(n), FlagsQuestion, U8("核对")};
}

Message CopyClosingMessage(int failed) {
    // Success is reported only when every copy was made.
    if (failed == 0)
        return {U8("复制完成"), FlagsInformation, U8("提示")};
    return {ConcatText(U8("复制已完成，但有"), IntToText(failed),
                       U8("个图片无法复制，请检查是否已被其他程序打开")),
            FlagsWarning, U8("提示")};
}

Text MoveOperationName() {
    return U8("剪切");
}

Text RenameOperationName() {
    return U8("改名");
}

// The operation name appears twice in the warning. With the move name and left at 3, the text says
// the move finished but 3 pictures could not be moved. Only zero gives the information box.
Message RowsLeftMessage(const Text& operation, int left) {
    if (left == 0)
        return {ConcatText(U8("所有图片"), operation, U8("完成")), FlagsInformation, U8("提示")};
    return {ConcatText(operation, U8("已完成，但有"), IntToText(left), U8("个图片无法"), operation,
                       U8("，请检查是否已被其他程序打开")),
            FlagsWarning, U8("提示")};
}
