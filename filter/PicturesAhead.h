#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <QThreadPool>

#include "imaging/PreparedPicture.h"
#include "text/Text.h"

class QRunnable;

// Prepares the pictures of a walk ahead of it, on worker threads: for the files still to come,
// in list order, the workers read each file, decode it for the preview and measure it. Only that
// work, which depends on the file alone, runs ahead; the walk itself stays on its own thread and
// takes each picture when its turn comes. A picture whose file has changed since (or a path that
// is not the one prepared) is prepared again on the spot, so what the walk gets is always what
// preparing the file at that moment would give.
//
// At most a few pictures wait prepared at a time (by count and by bytes). The workers only read
// files; destroying the object stops them promptly.
class PicturesAhead {
public:
    using Prepare =
        std::function<PreparedPicture(const Text& path, const std::atomic<bool>* cancel)>;
    // The path at a position of the walk's list. It is asked only on the thread that made the
    // object (from the constructor and from take), a few positions ahead of the walk, so a list
    // that lives on that thread can be read where it stands instead of being copied.
    using PathAt = std::function<Text(std::size_t position)>;

    // One worker per core.
    static int DefaultWorkers();

    // Starts on the paths in the order the walk will take them. With 0 workers nothing runs
    // ahead and every picture is prepared when taken. `prepare` defaults to PreparePicture; it
    // runs on the workers and must be safe to run on several threads at once.
    PicturesAhead(std::vector<Text> paths, int workers, Prepare prepare = {});
    PicturesAhead(std::size_t count, PathAt pathAt, int workers, Prepare prepare = {});
    ~PicturesAhead();
    PicturesAhead(const PicturesAhead&) = delete;
    PicturesAhead& operator=(const PicturesAhead&) = delete;

    // The picture of the file at path, prepared ahead when possible. Paths before it in the
    // list are taken to be passed: their pictures are dropped.
    PreparedPicture take(const Text& path);

private:
    struct Slot {
        enum class State { Queued, Running, Done } state = State::Queued;
        QRunnable* task = nullptr;
        Text path;
        PreparedPicture picture;
        bool abandoned = false;
    };

    void FillLocked();
    void Run(std::size_t position);
    void DropBeforeLocked(std::size_t position);
    PreparedPicture PrepareHere(const Text& path);

    std::size_t count_;
    PathAt pathAt_;
    Prepare prepare_;
    int workers_;
    std::size_t maxWaiting_;
    std::atomic<bool> cancel_{false};

    std::mutex mutex_;
    std::condition_variable done_;
    std::map<std::size_t, Slot> slots_;
    std::size_t next_ = 0;
    std::int64_t heldBytes_ = 0;

    QThreadPool pool_; // last: destroyed (and waited for) first
};
