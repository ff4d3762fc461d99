/*
 * Runs striped pixel jobs on a small set of threads. Each worker sleeps on its own start
 * semaphore, runs the rows that run() wrote into its Worker record, then signals its done
 * semaphore. The calling thread splits the rows evenly, wakes only the workers that got rows, and
 * blocks until each of those has signalled. runPieces wraps a std::function into a job whose rows
 * are piece numbers. runStripes chooses between the workers and running inline.
 */
#include "graphics/pixel_workers.h"

#include <algorithm>

#include "engine/engine.h"
#include "core/forbidden.h"

namespace kr {

PixelWorkers::~PixelWorkers() { stop(); }

bool PixelWorkers::start(int count) {
    // Stopping first makes a second start() replace the running threads instead of adding to them.
    stop();
    // For example, 0 becomes 1 and 5 becomes kMaxPixelWorkers.
    count = std::clamp(count, 1, kMaxPixelWorkers);
    for (int i = 0; i < count; ++i) {
        auto worker = std::make_unique<Worker>();
        worker->index = i;
        Worker* raw = worker.get();
        // The thread keeps a raw pointer. The Worker is heap-owned through unique_ptr, so growing
        // the vector moves only the pointer and the address stays valid.
        std::thread thread(Loop, raw);
        worker->thread = std::move(thread);
        workers_.push_back(std::move(worker));
    }
    return !workers_.empty();
}

void PixelWorkers::stop() {
    for (auto& w : workers_) {
        // The flag is written before the release, so the worker sees it after its acquire returns.
        w->shutdown = true;
        w->start.release();
    }
    for (auto& w : workers_)
        if (w->thread.joinable()) w->thread.join();
    // Clearing only after every join keeps each Worker alive while its thread still reads it.
    workers_.clear();
}

void PixelWorkers::Loop(Worker* worker) {
    for (;;) {
        worker->start.acquire();
        if (worker->shutdown) return;
        // The worker index is passed as the stripe, so per-stripe scratch is never shared between
        // threads.
        worker->job->run(*worker->job, worker->index, worker->rowBegin, worker->rowEnd);
        worker->done.release();
    }
}

void PixelWorkers::run(const StripeJob& job) {
    const int n = count();
    if (n == 0) {
        job.run(job, 0, 0, job.rows);
        return;
    }
    // The semaphores order the job fields written here before the worker reads them, and the
    // worker's rows before this thread goes on.
    bool started[kMaxPixelWorkers] = {};
    for (int k = 0; k < n; ++k) {
        Worker& w = *workers_[k];
        // The 64-bit product avoids overflow. For rows = 5 and n = 2 this gives [0, 2) and [2, 5).
        // For rows = 1 it gives worker 0 the empty range [0, 0) and worker 1 [0, 1).
        w.rowBegin = static_cast<int>(static_cast<int64_t>(job.rows) * k / n);
        w.rowEnd = static_cast<int>(static_cast<int64_t>(job.rows) * (k + 1) / n);
        // A worker with no rows is neither woken nor waited for. This keeps each binary semaphore
        // balanced.
        if (w.rowBegin >= w.rowEnd) continue;
        w.job = &job;
        started[k] = true;
        w.start.release();
    }
    for (int k = 0; k < n; ++k)
        if (started[k]) workers_[k]->done.acquire();
}

void runPieces(PixelWorkers& workers, int pieces, const std::function<void(int piece)>& body) {
    StripeJob job;
    job.rows = pieces;
    // Pointing at `body` is sound because workers.run() blocks until every piece is done.
    job.context = &body;
    job.run = [](const StripeJob& j, int, int begin, int end) {
        const auto& f = *static_cast<const std::function<void(int)>*>(j.context);
        for (int piece = begin; piece < end; ++piece) f(piece);
    };
    workers.run(job);
}

void runStripes(Engine& engine, const StripeJob& job, int64_t pixels) {
    if (job.rows <= 0) return;
    PixelWorkers* workers = engine.graphics.workers.get();
    // The work runs inline as one stripe when no workers exist, when the job is below the pixel
    // threshold, or when it has a single row.
    if (!workers || workers->count() == 0 || pixels < engine.graphics.settings.inlineBlendPixels || job.rows < 2) {
        job.run(job, 0, 0, job.rows);
        return;
    }
    workers->run(job);
}

}  // namespace kr
