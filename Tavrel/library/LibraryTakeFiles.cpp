// What is on disk under each take's row: whether its WAV is there and reads as audio, and a row
// brought back in line with a file that lost its end. The looks run on the publish queue; what
// they find lands on the main queue.
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "Tavrel/library/TavrelLibrary.h"
#include "platform/audio/AudioFile.h"
#include "platform/log/Log.h"

namespace tavrel {

namespace fs = std::filesystem;

namespace {

// Any thread: a header read, never the samples.
TavrelLibrary::TakeFile inspect(const fs::path& wav) {
    using TakeFile = TavrelLibrary::TakeFile;
    struct stat info {};
    if (::stat(wav.c_str(), &info) != 0) return errno == ENOENT ? TakeFile::missing : TakeFile::unreadable;
    if (!S_ISREG(info.st_mode)) return TakeFile::unreadable;
    if (info.st_size == 0) return TakeFile::empty;
    std::string ignored;
    const auto reader = audio::AudioFileReader::open(wav.string(), &ignored);
    if (!reader || !(reader->sampleRate() > 0)) return TakeFile::unreadable;
    return reader->frames() > 0 ? TakeFile::ok : TakeFile::empty;
}

}  // namespace

TavrelLibrary::TakeFile TavrelLibrary::takeFile(const family::UUID& id) const {
    const auto found = takeFiles_.find(id);
    return found == takeFiles_.end() ? TakeFile::unknown : found->second;
}

void TavrelLibrary::checkTakeFiles() {
    std::vector<std::pair<family::UUID, fs::path>> files;
    for (const TavrelTake& take : takes_) files.emplace_back(take.id, wavURL(take.id));
    if (files.empty()) return;
    // The library outlives its publish queue's jobs; the landing waits on the token.
    publishQueue_.async([this, files = std::move(files), token = liveness_.token()] {
        std::vector<std::pair<family::UUID, TakeFile>> found;
        for (const auto& [id, wav] : files) found.emplace_back(id, inspect(wav));
        main_.async(token.wrap([this, found = std::move(found)] {
            for (const auto& [id, state] : found)
                if (find(id)) takeFiles_[id] = state;
            changed();
        }));
    });
}

void TavrelLibrary::noteTakeFile(const family::UUID& id, TakeFile state) {
    takeFiles_[id] = state;
    changed();
}

void TavrelLibrary::correctTake(const family::UUID& id, double durationSec, double sampleRate,
                                std::vector<float> waveform) {
    TavrelTake* take = find(id);
    if (!take || readOnly_) return;
    log::line("TavrelLibrary", take->wavName + " holds " + std::to_string(durationSec) + " s, not the " +
                                   std::to_string(take->durationSec) + " s its row said; the row follows the file");
    take->durationSec = durationSec;
    take->sampleRate = sampleRate;
    take->waveform = std::move(waveform);
    takeFiles_[id] = TakeFile::ok;
    changed();
    if (!saveIndex()) problem_ = "Take not corrected \u2014 the take list could not be written: " + indexError_;
    publish(*take);
}

}  // namespace tavrel
