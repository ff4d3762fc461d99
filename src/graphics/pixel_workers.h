#pragma once
// The pixel worker threads: a blend or a scaling is split into horizontal stripes, one per
// worker, and the calling thread waits until every stripe is done. Only one job is in flight
// at a time. Workers run every job they are handed; they end only on the explicit shutdown
// that stop() sends, so a frame never waits for a worker that has gone.
#include <cstdint>
#include <functional>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

namespace kr {

struct Engine;

struct StripeJob {
    int kind = 0;   // 100 a group's blends, 101-104 one child's blend, 11 nearest and 21 bilinear scaling
    int rows = 0;   // rows [0, rows) of the job
    // Runs rows [rowBegin, rowEnd); `stripe` is 0 .. workers - 1 (scratch per stripe).
    void (*run)(const StripeJob& job, int stripe, int rowBegin, int rowEnd) = nullptr;
    const void* context = nullptr;
};

constexpr int kMaxPixelWorkers = 2;

class PixelWorkers {
public:
    PixelWorkers() = default;
    ~PixelWorkers();
    PixelWorkers(const PixelWorkers&) = delete;
    PixelWorkers& operator=(const PixelWorkers&) = delete;

    // Starts `count` threads (1..kMaxPixelWorkers). False when none could be started.
    bool start(int count);
    // Hands every worker the shutdown job and waits for all of them to end.
    void stop();
    int count() const { return static_cast<int>(workers_.size()); }
    // Worker k runs rows [k * rows / n, (k + 1) * rows / n); returns when all are done.
    void run(const StripeJob& job);

private:
    struct Worker {
        std::thread thread;
        std::binary_semaphore start{0};
        std::binary_semaphore done{0};
        const StripeJob* job = nullptr;
        int index = 0;
        int rowBegin = 0, rowEnd = 0;
        bool shutdown = false;
    };
    static void Loop(Worker* worker);
    std::vector<std::unique_ptr<Worker>> workers_;
};

// Runs body(0) .. body(pieces - 1) spread over the workers like the rows of a stripe job, and
// returns when all are done.
void runPieces(PixelWorkers& workers, int pieces, const std::function<void(int piece)>& body);

// Runs a job on the engine's workers, or on the calling thread when there are none or the job
// covers fewer than the settings' inline threshold of pixels (results are the same).
void runStripes(Engine& engine, const StripeJob& job, int64_t pixels);

}  // namespace kr
