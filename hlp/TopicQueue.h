#pragma once

// Feeds a TopicStream from a thread of its own: the records are handed over in batches, and
// laying them out in blocks, compressing and writing them overlaps with making the next ones.
// The stream gets the same calls in the same order as without the thread, so the file is the
// same whatever the timing. Without a second processor the calls are made directly.

#include "hlp/TopicStream.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TopicQueue {
public:
    TopicQueue(HlpFileSystem& fs, bool compressed, bool threaded);
    // Stops the thread; what was not written is dropped.
    ~TopicQueue();
    TopicQueue(const TopicQueue&) = delete;
    TopicQueue& operator=(const TopicQueue&) = delete;

    // As TopicStream's. A failure of the stream (a write error) is raised by a later call.
    std::uint32_t AddTopic(const std::string& title, const std::vector<std::string>& macros);
    void AddText(std::uint8_t type, TopicStream::Pieces data1, TopicStream::Pieces data2, std::uint32_t characters,
                 bool nonScroll);
    void SetBrowse(std::uint32_t topic, std::uint32_t previous, std::uint32_t next);
    void HintBrowse(std::uint32_t topic, bool forward, std::uint32_t neighbour);
    // Waits until everything is written and the internal file ended; raises what the stream
    // raised. Afterwards TopicOffset is valid.
    void Finish();

    std::uint32_t TopicOffset(std::uint32_t topic) const { return FStream.TopicOffset(topic); }
    std::uint32_t TopicCount() const { return FTopics; }

private:
    enum class TKind : std::uint8_t { Topic, Text, Browse, Hint };
    struct TOp {
        TKind Kind;
        std::uint8_t Type; // a record's type; for a hint, 1 when it is the forward neighbour
        bool NonScroll;
        std::uint32_t Characters;
        std::uint32_t Topic, Previous, Next;
        std::size_t At1, Size1, At2, Size2; // in the batch's bytes
    };
    struct TBatch {
        // The records' bytes, one after another; the memory is kept from batch to batch.
        std::unique_ptr<char[]> Bytes;
        std::size_t Size = 0, Capacity = 0;
        std::vector<TOp> Ops;
        // Room for `n` more bytes at Bytes[Size].
        void Reserve(std::size_t n);
    };

    void Add(const TOp& op, TopicStream::Pieces data1, TopicStream::Pieces data2);
    void Run(TBatch& batch);
    void Hand(bool last);
    void Worker();
    void CheckFailed();

    TopicStream FStream;
    std::uint32_t FTopics = 0;
    std::string FText;
    bool FThreaded;
    bool FFinished = false;
    std::unique_ptr<TBatch> FCurrent;

    std::mutex FLock;
    std::condition_variable FWake;             // the worker: a batch is waiting, or stop
    std::condition_variable FReturn;           // the producer: a batch came back
    std::deque<std::unique_ptr<TBatch>> FFull; // handed over, in order
    std::vector<std::unique_ptr<TBatch>> FFree;
    std::size_t FInFlight = 0;
    bool FStop = false;  // no more batches come
    bool FAbort = false; // drop what is left
    std::exception_ptr FError;
    std::thread FThread;
};
