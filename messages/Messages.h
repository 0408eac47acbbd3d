#pragma once

#include "filter/Conditions.h"
#include "text/Text.h"

// Every text the program tells the user in a message box or asks in a dialog, with the flags
// of its box. The window shows them; the command line words its own lines from them.

// Button numbers returned by a message box.
enum ButtonNumber { ButtonOk = 0, ButtonCancel = 1, ButtonYes = 5, ButtonNo = 6 };

// Message box flags the program uses: buttons plus icon.
enum MessageFlags { FlagsError = 16, FlagsQuestion = 36, FlagsWarning = 48, FlagsInformation = 64 };

// A message box: its text, its flags and its caption.
struct Message {
    Text text;
    int flags;
    Text caption;
};

// --- The filter pass. ---

// An input error: no condition ticked.
Message NoConditionMessage();
// An input error: the value box of a ticked condition is empty. The example given is the
// screen's width, height or aspect ratio (width ÷ height), or 500 KB for the file size.
Message MissingValueMessage(Measure measure, int screenWidth, int screenHeight);

// The screen's aspect ratio as the window shows and suggests it: width ÷ height, in double
// precision (a screen of no height gives an infinity or NaN, never a trap).
double ScreenAspectRatio(int screenWidth, int screenHeight);

// --- Choosing folders. ---

Text PictureFolderPrompt();
Text CopyDestinationPrompt();
Text MoveDestinationPrompt();

// --- Batches. ---

// "执行" on an empty list.
Message EmptyListMessage();
// The question asked before deleting n pictures ("真的要删除这" n "张图片吗？"), in its box.
Text DeleteQuestion(int n);
Message DeleteQuestionMessage(int n);
// What a copy ends with, given how many pictures could not be copied.
Message CopyClosingMessage(int failed);
// The operation names a move and a rename report under.
Text MoveOperationName();
Text RenameOperationName();
// What a move ("剪切") or a rename ("改名") ends with, given how many pictures are left because
// their operation failed.
Message RowsLeftMessage(const Text& operation, int left);
