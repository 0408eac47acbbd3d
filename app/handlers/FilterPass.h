#pragma once

#include "app/WindowLayer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <QByteArray>

#include "filter/Conditions.h"
#include "filter/PicturesAhead.h"
#include "imaging/PreparedPicture.h"
#include "messages/Messages.h"
#include "text/Text.h"

class MainWindow;
struct ConditionControls;

// Why the filter cannot start: no condition ticked, or the first ticked condition (in the
// window's order width, height, aspect ratio, file size) whose value box is empty. Nothing when
// it can start. Unticked conditions are not looked at; a value of blanks counts as given.
std::optional<Message> FilterInputError(std::span<const ConditionControls> conditions);

// The ticked conditions, in the window's order, each with its comparison and value as the
// controls hold them now.
std::vector<Condition> ConditionsFromControls(std::span<const ConditionControls> conditions);

// The steps of the pass that touch the files and the preview. The pass runs the real ones; a
// caller that wants to watch or time them starts from Real() and wraps them (every step must be
// set).
struct FilterPassSteps {
    // Pictures are prepared ahead on this many worker threads; 0 prepares each in its turn.
    int workers = 0;
    // Reads one file, decodes it for the preview and measures it. It runs on the workers, so it
    // must touch no widget and be safe on several threads at once.
    PicturesAhead::Prepare prepare;
    // Shows a prepared picture in the preview box, on the window's thread.
    std::function<void(MainWindow& w, const PreparedPicture& picture)> show;
    // Reads and measures one file without decoding its preview, on the workers like prepare;
    // the size must be exactly prepare's. When set, the workers only measure, and a row is
    // prepared in full (on the window's thread) and shown only when the window repaints while
    // it is selected, and for the last row, whose picture stays in the box. When unset, every
    // row is prepared in full and shown.
    PicturesAhead::Prepare measure;

    // The real steps, every row prepared in full and shown.
    static FilterPassSteps Real();
    // The real steps with previews only for the rows a repaint shows: what the click runs.
    static FilterPassSteps Paced();
};

// The click on "筛选图片": checks the conditions (reporting the first problem in an error box
// and stopping), then walks the list once from the top. Each row is selected, scrolled into
// view and previewed (the preview decoded only when the window repaints meanwhile, and always
// for the last row); after the window's waiting events have run, the ticked conditions, read
// afresh from their controls, judge it, and the first one it fails removes it. The files of the
// rows still to come are read, decoded and measured ahead on worker threads; each row gets
// exactly what reading its file in its turn would give. Closing the window ends the pass at once
// and stops the workers.
void RunFilterPass(MainWindow& w);
void RunFilterPassWith(MainWindow& w, const FilterPassSteps& steps);
