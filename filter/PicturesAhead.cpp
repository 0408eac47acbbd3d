#include "filter/PicturesAhead.h"

#include <algorithm>
#include <optional>

#include <QRunnable>
#include <QThread>

namespace {

// Prepared pictures waiting to be taken: a preview is a few hundred kilobytes, an animated GIF
// kept for playing up to 16 MB.
constexpr std::int64_t kMaxWaitingBytes = std::int64_t(64) << 20;

} // namespace

int PicturesAhead::DefaultWorkers() {
    return std::max(1, QThread::idealThreadCount());
}

PicturesAhead::PicturesAhead(std::vector<Text> paths, int workers, Prepare prepare)
    : PicturesAhead(
          paths.size(),
          [paths = std::move(paths)](std::size_t position) { return paths[position]; }, workers,
          std::move(prepare)) {}

PicturesAhead::PicturesAhead(std::size_t count, PathAt pathAt, int workers, Prepare prepare)
    : count_(count), pathAt_(std::move(pathAt)), prepare_(std::move(prepare)),
      workers_(std::max(0, workers)), maxWaiting_(std::size_t(std::max(4, 2 * workers_ + 2))) {
    if (!prepare_)
        prepare_ = [](const Text& path, const std::atomic<bool>* cancel) {
            return PreparePicture(path, cancel);
        };
    if (workers_ == 0)
        return;
    pool_.setMaxThreadCount(workers_);
    std::lock_guard lock(mutex_);
    FillLocked();
}

PicturesAhead::~PicturesAhead() {
    cancel_.store(true);
    // Queued preparations never start; running ones see the flag at their next row or read.
    pool_.clear();
    pool_.waitForDone();
}

void PicturesAhead::FillLocked() {
    if (workers_ == 0)
        return;
    while (next_ < count_ && slots_.size() < maxWaiting_ && heldBytes_ < kMaxWaitingBytes) {
        const std::size_t position = next_++;
        Slot& slot = slots_[position];
        slot.path = pathAt_(position);
        slot.task = QRunnable::create([this, position] { Run(position); });
        pool_.start(slot.task);
    }
}

void PicturesAhead::Run(std::size_t position) {
    Text path;
    {
        std::lock_guard lock(mutex_);
        auto it = slots_.find(position);
        if (it == slots_.end())
            return;
        it->second.state = Slot::State::Running;
        it->second.task = nullptr; // the pool deletes it
        path = it->second.path;
    }
    PreparedPicture picture = prepare_(path, &cancel_);
    std::lock_guard lock(mutex_);
    auto it = slots_.find(position);
    if (it == slots_.end())
        return;
    if (it->second.abandoned) {
        slots_.erase(it);
    } else {
        heldBytes_ += picture.bytes();
        it->second.picture = std::move(picture);
        it->second.state = Slot::State::Done;
    }
    done_.notify_all();
}

void PicturesAhead::DropBeforeLocked(std::size_t position) {
    for (auto it = slots_.begin(); it != slots_.end() && it->first < position;) {
        Slot& slot = it->second;
        if (slot.state == Slot::State::Running) {
            slot.abandoned = true;
            ++it;
            continue;
        }
        if (slot.state == Slot::State::Queued && slot.task) {
            if (pool_.tryTake(slot.task))
                delete slot.task;
            else {
                // It has just started: it will find itself abandoned.
                slot.abandoned = true;
                ++it;
                continue;
            }
        }
        if (slot.state == Slot::State::Done)
            heldBytes_ -= slot.picture.bytes();
        it = slots_.erase(it);
    }
}

PreparedPicture PicturesAhead::PrepareHere(const Text& path) {
    return prepare_(path, nullptr);
}

PreparedPicture PicturesAhead::take(const Text& path) {
    if (workers_ == 0)
        return PrepareHere(path);

    std::optional<PreparedPicture> picture;
    {
        std::unique_lock lock(mutex_);
        // A walk in list order finds its path among the few waiting, or as the next one to
        // start; any other path is prepared here and moves nothing.
        std::optional<std::size_t> found;
        for (const auto& [at, slot] : slots_)
            if (!slot.abandoned && slot.path == path) {
                found = at;
                break;
            }
        if (!found && next_ < count_ && pathAt_(next_) == path)
            found = next_;
        if (!found) {
            lock.unlock();
            return PrepareHere(path);
        }
        const std::size_t position = *found;
        DropBeforeLocked(position);
        next_ = std::max(next_, position + 1);
        auto it = slots_.find(position);
        if (it != slots_.end()) {
            Slot& slot = it->second;
            if (slot.state == Slot::State::Queued && slot.task && pool_.tryTake(slot.task)) {
                // Not started yet: cheaper to prepare it here than to wait for a worker.
                delete slot.task;
                slots_.erase(it);
            } else {
                done_.wait(lock, [&] { return slot.state == Slot::State::Done; });
                heldBytes_ -= slot.picture.bytes();
                picture = std::move(slot.picture);
                slots_.erase(it);
            }
        }
        FillLocked();
    }
    // Prepared ahead from a file that has changed since: prepared again, as now.
    if (!picture || !IsStillCurrent(*picture))
        picture = PrepareHere(path);
    return std::move(*picture);
}
