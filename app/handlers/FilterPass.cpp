#include "app/handlers/FilterPass.h"

#include <algorithm>
#include <atomic>

#include "app/MainWindow.h"
#include "app/handlers/PictureList.h"
#include "messages/Messages.h"

std::optional<Message> FilterInputError(std::span<const ConditionControls> conditions) {
    const auto ticked = [](const ConditionControls& c) {
        return IsTicked(c.tick);
    };
    if (std::none_of(conditions.begin(), conditions.end(), ticked))
        return NoConditionMessage();
    for (const ConditionControls& c : conditions)
        if (ticked(c) && CompareText(ControlText(c.value), Text()) == 0)
            return MissingValueMessage(c.measure, ScreenWidth(), ScreenHeight());
    return std::nullopt;
}

std::vector<Condition> ConditionsFromControls(std::span<const ConditionControls> conditions) {
    std::vector<Condition> chosen;
    for (const ConditionControls& c : conditions)
        if (IsTicked(c.tick))
            chosen.push_back(Condition{c.measure, ComparisonFromIndex(ComboIndex(c.comparison)),
                                       ControlText(c.value)});
    return chosen;
}

FilterPassSteps FilterPassSteps::Real() {
    FilterPassSteps steps;
    steps.workers = PicturesAhead::DefaultWorkers();
    steps.prepare = [](const Text& path, const std::atomic<bool>* cancel) {
        return PreparePicture(path, cancel);
    };
    steps.show = [](MainWindow& w, const PreparedPicture& picture) {
        w.SetPreviewPicture(picture.preview);
    };
    return steps;
}

FilterPassSteps FilterPassSteps::Paced() {
    FilterPassSteps steps = Real();
    steps.measure = [](const Text& path, const std::atomic<bool>* cancel) {
        return MeasurePictureFile(path, cancel);
    };
    return steps;
}

void RunFilterPass(MainWindow& w) {
    RunFilterPassWith(w, FilterPassSteps::Paced());
}

void RunFilterPassWith(MainWindow& w, const FilterPassSteps& steps) {
    if (const std::optional<Message> error = FilterInputError(w.controls().conditions)) {
        w.ShowMessage(*error);
        return;
    }

    // The row count is taken once; p moves only past rows that stay, so every row present now
    // is judged exactly once, in list order.
    const int iterations = w.RowCount();
    std::int32_t p = 0;
    int i = 0;
    // Rows leave only at p, so the row that was at position k when the pass began is now at
    // p + (k - i). The paths are read from the list as the workers need them, never copied whole.
    const auto pathAt = [&w, &p, &i](std::size_t position) {
        const int row = p + static_cast<int>(position - static_cast<std::size_t>(i));
        return ConcatText(PictureFolder(w), w.GetCellText(row, 0));
    };
    // While the rows go by faster than the frames, the workers only measure; once a row is
    // shown, the next ones probably are too (slow rows), so they are prepared in full ahead.
    std::atomic<bool> previewAhead{true};
    PicturesAhead::Prepare work = steps.prepare;
    if (steps.measure)
        work = [&steps, &previewAhead](const Text& path, const std::atomic<bool>* cancel) {
            return previewAhead.load(std::memory_order_relaxed) ? steps.prepare(path, cancel)
                                                                : steps.measure(path, cancel);
        };
    // Stops its workers when the pass ends, also when the window is closed during it.
    PicturesAhead ahead(static_cast<std::size_t>(std::max(iterations, 0)), pathAt, steps.workers,
                        work);

    for (; i < iterations; ++i) {
        w.FocusList();
        w.SelectRow(p);
        w.EnsureRowVisible(p);
        const Text name = w.GetCellText(w.SelectedRow(), 0);
        const Text path = ConcatText(PictureFolder(w), name);
        PreparedPicture picture = ahead.take(path);
        // A preview no repaint shows is not decoded: the box keeps the last one shown, which
        // nobody sees before the next shown row replaces it. The last row's stays in the box.
        if (!steps.measure) {
            steps.show(w, picture);
        } else {
            const bool shown = w.PaintsAtNextPump() || i + 1 == iterations;
            if (shown) {
                if (!picture.previewed)
                    picture = steps.prepare(path, nullptr);
                steps.show(w, picture);
            }
            previewAhead.store(shown, std::memory_order_relaxed);
        }
        if (!w.PumpEvents())
            return;
        const bool kept = KeepsPicture(
            ConditionsFromControls(w.controls().conditions), [&] { return picture.size; },
            [&] { return w.GetCellText(w.SelectedRow(), 1); });
        if (kept)
            ++p;
        else
            w.RemoveRow(w.SelectedRow());
    }
    w.UpdateListCaption();
}
