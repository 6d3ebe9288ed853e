// Files that stop taking bytes part way, as a full or failing disk does, handed out through the
// writer's and the extraction's file opener so that their error paths can be reached. Everything but
// the failing write goes to the real file, so what a failure leaves behind can be read from disk.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "container/byte_stream.h"

namespace containertest {

struct WriteFault {
    // How many bytes the file takes in all. The write that goes past them writes what still fits and
    // fails; -1 never fails.
    std::int64_t acceptedBytes = -1;
    // After the failure: false, every later write fails too (a dead disk); true, later writes go
    // through again (a failure that passes).
    bool recovers = false;
    // The file cannot be opened at all.
    bool refusesOpen = false;
    // Every write is taken, but the file system reports the failure when the file is closed (a full
    // disk or a network file system that writes back late).
    bool failsAtClose = false;
};

// What happened to the files one opener handed out, for the test to check that the failure it
// arranged really came where it meant.
struct WriteLog {
    std::vector<std::pair<std::string, pelorin::container::FileStream::Mode>> opened;
    std::int64_t writtenBeforeFailure = 0;  // bytes that reached the files before the first failed write
    int failedWrites = 0;
};

class FailingFile final : public pelorin::container::WritableFile {
public:
    FailingFile(std::unique_ptr<pelorin::container::FileStream> file, WriteFault fault,
                std::shared_ptr<WriteLog> log)
        : file_(std::move(file)), fault_(fault), log_(std::move(log)) {}

    std::int64_t size() override { return file_->size(); }
    std::int64_t position() const override { return file_->position(); }
    bool seek(std::int64_t offset) override { return file_->seek(offset); }
    bool read(std::uint8_t* into, std::size_t want, std::size_t& got) override {
        return file_->read(into, want, got);
    }
    bool truncateHere() override { return file_->truncateHere(); }
    bool reserve(std::int64_t bytes) override { return file_->reserve(bytes); }
    bool setPermissions(unsigned mode) override { return file_->setPermissions(mode); }
    bool finish() override {
        const bool finished = file_->finish();
        return finished && !fault_.failsAtClose;
    }

    using WritableFile::write;
    bool write(const std::uint8_t* data, std::size_t length) override {
        if (failed_ && !fault_.recovers) return refuse();
        std::size_t fits = length;
        if (!failed_ && fault_.acceptedBytes >= 0)
            fits = static_cast<std::size_t>(std::min<std::int64_t>(
                static_cast<std::int64_t>(length), std::max<std::int64_t>(0, fault_.acceptedBytes - taken_)));
        if (fits > 0 && !file_->write(data, fits)) return refuse();
        taken_ += static_cast<std::int64_t>(fits);
        if (log_->failedWrites == 0) log_->writtenBeforeFailure += static_cast<std::int64_t>(fits);
        if (fits < length) {
            failed_ = true;
            return refuse();
        }
        return true;
    }

private:
    bool refuse() {
        ++log_->failedWrites;
        return false;
    }

    std::unique_ptr<pelorin::container::FileStream> file_;
    WriteFault fault_;
    std::shared_ptr<WriteLog> log_;
    std::int64_t taken_ = 0;
    bool failed_ = false;
};

// An opener whose every file fails as fault says; log records what happened.
inline pelorin::container::FileOpener FailingOpener(WriteFault fault, std::shared_ptr<WriteLog> log) {
    using pelorin::container::FileStream;
    return [fault, log](const std::string& path,
                        FileStream::Mode mode) -> std::unique_ptr<pelorin::container::WritableFile> {
        log->opened.emplace_back(path, mode);
        if (fault.refusesOpen) return nullptr;
        auto file = std::make_unique<FileStream>();
        if (!file->open(path, mode)) return nullptr;
        return std::make_unique<FailingFile>(std::move(file), fault, log);
    };
}

}  // namespace containertest
