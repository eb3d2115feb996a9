// SPDX-License-Identifier: GPL-3.0-or-later

#include "swfparse/inflatesource.h"

#include "swfparse/compressors.h"
#include "swfparse/filesource.h"
#include "swfparse/ioerror.h"
#include "swfparse/littleendian.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace SWFParse {

namespace {
constexpr qint64 HeaderBytes = 8;
// Fewer bytes than this after the header cannot be a zlib stream of an SWF.
constexpr qint64 MinimumPayload = 20;
// What each inflater keeps of what it inflated last. Enough for the sound
// of a recording that drifts by seconds to lie in what the rewrite's own
// inflater still holds.
constexpr qint64 HistoryBytes = qint64(2) << 20;
// A step inflates this much at first, doubling up to LargestStep as a reader
// goes on, so that a look at a file's first tags inflates little more than
// those.
constexpr qint64 FirstStep = qint64(4) << 10;
constexpr qint64 LargestStep = qint64(256) << 10;
constexpr qint64 InputBytes = qint64(64) << 10;
// Restart points: one per this much of the stream at first; when there are
// MaxRestartPoints, every other one goes and the spacing doubles. Each costs
// zlib's state and window, about 40 KiB.
constexpr qint64 FirstSpacing = qint64(1) << 20;
constexpr std::size_t MaxRestartPoints = 64;
constexpr std::size_t MaxInflaters = 3;
// Taking a restart point costs a copy of zlib's state: an inflater already
// on the way is preferred unless the point saves more inflating than this.
constexpr qint64 RestoreCost = qint64(64) << 10;

QString damagedText()
{
    return QStringLiteral("the compressed data is damaged, cut short or longer than its header declares");
}

// One zlib inflation of the stream with what it inflated last.
struct Inflater
{
    std::unique_ptr<z_stream> stream = std::make_unique<z_stream>();
    bool open = false;
    // Next byte of the compressed file to hand to zlib.
    qint64 compressedPosition = HeaderBytes;
    std::unique_ptr<char[]> input;
    // A ring: the byte at position p lies at p % capacity.
    std::unique_ptr<char[]> history;
    // The position of the next byte this inflater gives, and how many of
    // the bytes before it the ring still holds.
    qint64 front = HeaderBytes;
    qint64 held = 0;
    qint64 step = FirstStep;
    // Gives no more: the stream's end, the declared length, or damage.
    bool stopped = false;
    quint64 lastUse = 0;
};

// A copy of an inflater's state at one point of the stream.
struct RestartPoint
{
    qint64 output = 0;
    qint64 compressed = 0;
    std::unique_ptr<z_stream> state;
};

} // namespace

class CInflateSource::Core
{
public:
    explicit Core(std::unique_ptr<CFileSource> file)
        : m_file(std::move(file))
    {
    }
    ~Core();

    bool Start();
    void Read(qint64 position, char *destination, qint64 count);
    qint64 Size() const { return m_end >= 0 ? m_end : m_declared; }
    void CheckComplete();
    bool Damaged() const { return m_damaged; }

private:
    Inflater &Reach(qint64 position);
    // Sets inflater up to go on from the last restart point at or before
    // position, or from the stream's start.
    void Restore(Inflater &inflater, qint64 position);
    // Inflates the next piece into the ring; false when nothing more comes.
    bool Step(Inflater &inflater);
    // Inflates up to capacity bytes into out and returns how many came.
    qint64 Inflate(Inflater &inflater, char *out, qint64 capacity);
    void AddRestartPoint(const Inflater &inflater);
    void Close(z_stream &stream);
    [[noreturn]] void Fail(qint64 position) const;

    std::unique_ptr<CFileSource> m_file;
    char m_header[HeaderBytes] = {};
    qint64 m_declared = 0;
    qint64 m_historyBytes = 0;
    std::vector<std::unique_ptr<Inflater>> m_inflaters;
    std::vector<RestartPoint> m_points;
    qint64 m_spacing = FirstSpacing;
    // Where the data really ends, once known.
    qint64 m_end = -1;
    // zlib said the stream ended, its check value agreeing.
    bool m_complete = false;
    bool m_checked = false;
    bool m_damaged = false;
    quint64 m_clock = 0;
};

CInflateSource::Core::~Core()
{
    for (const auto &inflater : m_inflaters) {
        if (inflater->open)
            Close(*inflater->stream);
    }
    for (RestartPoint &point : m_points)
        Close(*point.state);
}

void CInflateSource::Core::Close(z_stream &stream)
{
    RegisteredCompressors().inflateFinish(&stream);
}

bool CInflateSource::Core::Start()
{
    if (m_file->Size() - HeaderBytes < MinimumPayload)
        return false;
    m_file->ReadAt(0, m_header, HeaderBytes);
    m_header[0] = 'F';
    m_declared = LoadUI32(m_header + 4);
    // Eight bytes would be a header with nothing after it.
    if (m_declared <= HeaderBytes)
        return false;
    m_historyBytes = std::min(HistoryBytes, m_declared - HeaderBytes);
    return true;
}

void CInflateSource::Core::Fail(qint64 position) const
{
    if (m_damaged)
        CIOError::ThrowReadError(position, damagedText());
    CIOError::ThrowReadError(position);
}

void CInflateSource::Core::Restore(Inflater &inflater, qint64 position)
{
    const Compressors &zlib = RegisteredCompressors();
    if (inflater.open) {
        Close(*inflater.stream);
        inflater.open = false;
    }
    const auto after = std::upper_bound(m_points.cbegin(), m_points.cend(), position,
                                        [](qint64 value, const RestartPoint &point) { return value < point.output; });
    *inflater.stream = z_stream();
    if (after != m_points.cbegin()) {
        const RestartPoint &point = *(after - 1);
        if (zlib.inflateCopy(inflater.stream.get(), point.state.get()) != Z_OK)
            Fail(position);
        inflater.compressedPosition = point.compressed;
        inflater.front = point.output;
    } else {
        if (zlib.inflateBegin(inflater.stream.get(), ZLIB_VERSION, int(sizeof(z_stream))) != Z_OK)
            Fail(position);
        inflater.compressedPosition = HeaderBytes;
        inflater.front = HeaderBytes;
    }
    inflater.open = true;
    // The copy's input was the other inflater's buffer.
    inflater.stream->next_in = nullptr;
    inflater.stream->avail_in = 0;
    inflater.held = 0;
    inflater.step = FirstStep;
    inflater.stopped = false;
}

qint64 CInflateSource::Core::Inflate(Inflater &inflater, char *out, qint64 capacity)
{
    z_stream &stream = *inflater.stream;
    const InflateStep inflateStep = RegisteredCompressors().inflateStep;
    if (!inflater.input)
        inflater.input.reset(new char[InputBytes]);
    qint64 produced = 0;
    while (produced < capacity && !inflater.stopped) {
        if (stream.avail_in == 0) {
            const qint64 count = std::min(InputBytes, m_file->Size() - inflater.compressedPosition);
            if (count > 0) {
                m_file->ReadAt(inflater.compressedPosition, inflater.input.get(), count);
                inflater.compressedPosition += count;
            }
            stream.next_in = reinterpret_cast<Bytef *>(inflater.input.get());
            stream.avail_in = uInt(std::max<qint64>(count, 0));
        }
        const qint64 room = capacity - produced;
        stream.next_out = reinterpret_cast<Bytef *>(out + produced);
        stream.avail_out = uInt(room);
        const int result = inflateStep(&stream, Z_NO_FLUSH);
        const qint64 got = room - qint64(stream.avail_out);
        if (result == Z_OK) {
            produced += got;
            continue;
        }
        if (result == Z_STREAM_END) {
            produced += got;
            inflater.stopped = true;
            m_complete = true;
            m_end = inflater.front + produced;
            break;
        }
        // Cut short, damaged, or no way on: zlib notices damage some way
        // after it happened, so the bytes of this last step are not trusted
        // either.
        inflater.stopped = true;
        m_damaged = true;
        break;
    }
    return produced;
}

bool CInflateSource::Core::Step(Inflater &inflater)
{
    if (inflater.stopped)
        return false;
    // Whatever the stream holds beyond the declared length is not part of
    // the file; CheckComplete tells whether there is any.
    const qint64 left = m_declared - inflater.front;
    if (left <= 0) {
        inflater.stopped = true;
        return false;
    }
    if (!inflater.history)
        inflater.history.reset(new char[m_historyBytes]);
    const qint64 at = inflater.front % m_historyBytes;
    const qint64 room = std::min({ inflater.step, m_historyBytes - at, left });
    inflater.step = std::min(LargestStep, 2 * inflater.step);
    const qint64 got = Inflate(inflater, inflater.history.get() + at, room);
    inflater.front += got;
    inflater.held = std::min(m_historyBytes, inflater.held + got);
    if (m_damaged)
        return false;
    AddRestartPoint(inflater);
    return got > 0 || !inflater.stopped;
}

void CInflateSource::Core::AddRestartPoint(const Inflater &inflater)
{
    const InflateCopy inflateCopy = RegisteredCompressors().inflateCopy;
    const qint64 last = m_points.empty() ? HeaderBytes : m_points.back().output;
    if (!inflateCopy || inflater.stopped || inflater.front < last + m_spacing)
        return;
    RestartPoint point;
    point.state = std::make_unique<z_stream>();
    // Without memory for a copy the file is still read, only dearer.
    if (inflateCopy(point.state.get(), inflater.stream.get()) != Z_OK)
        return;
    point.output = inflater.front;
    point.compressed = inflater.compressedPosition - qint64(inflater.stream->avail_in);
    m_points.push_back(std::move(point));
    if (m_points.size() < MaxRestartPoints)
        return;
    // Full: every other point goes, so that their number stays the same
    // however long the file.
    std::vector<RestartPoint> kept;
    kept.reserve(MaxRestartPoints);
    for (std::size_t i = 0; i < m_points.size(); ++i) {
        if (i % 2 == 1)
            kept.push_back(std::move(m_points[i]));
        else
            Close(*m_points[i].state);
    }
    m_points = std::move(kept);
    m_spacing *= 2;
}

Inflater &CInflateSource::Core::Reach(qint64 position)
{
    ++m_clock;
    Inflater *best = nullptr;
    for (const auto &inflater : m_inflaters) {
        if (inflater->front - inflater->held <= position && position < inflater->front) {
            inflater->lastUse = m_clock;
            return *inflater;
        }
        if (!inflater->stopped && inflater->front <= position && (!best || inflater->front > best->front))
            best = inflater.get();
    }
    const auto after = std::upper_bound(m_points.cbegin(), m_points.cend(), position,
                                        [](qint64 value, const RestartPoint &point) { return value < point.output; });
    const qint64 restartAt = after == m_points.cbegin() ? HeaderBytes : (after - 1)->output;
    if (!best || (position - best->front) > (position - restartAt) + RestoreCost) {
        if (m_inflaters.size() < MaxInflaters) {
            m_inflaters.push_back(std::make_unique<Inflater>());
            best = m_inflaters.back().get();
        } else {
            best = std::min_element(m_inflaters.cbegin(), m_inflaters.cend(), [](const auto &a, const auto &b) {
                       return a->lastUse < b->lastUse;
                   })->get();
        }
        Restore(*best, position);
    }
    best->lastUse = m_clock;
    while (best->front <= position) {
        if (!Step(*best))
            Fail(position);
    }
    return *best;
}

void CInflateSource::Core::Read(qint64 position, char *destination, qint64 count)
{
    if (position < 0 || count < 0 || count > Size() - position)
        Fail(position);
    if (position < HeaderBytes && count > 0) {
        const qint64 part = std::min(count, HeaderBytes - position);
        std::memcpy(destination, m_header + position, size_t(part));
        destination += part;
        position += part;
        count -= part;
    }
    while (count > 0) {
        if (m_damaged)
            Fail(position);
        const Inflater &inflater = Reach(position);
        const qint64 at = position % m_historyBytes;
        const qint64 part = std::min({ count, inflater.front - position, m_historyBytes - at });
        std::memcpy(destination, inflater.history.get() + at, size_t(part));
        destination += part;
        position += part;
        count -= part;
    }
}

void CInflateSource::Core::CheckComplete()
{
    if (m_checked)
        return;
    if (m_damaged)
        Fail(Size());
    // The inflater furthest on inflates the rest, thrown away as it comes.
    Inflater *leading = nullptr;
    for (const auto &inflater : m_inflaters) {
        if (!leading || inflater->front > leading->front)
            leading = inflater.get();
    }
    if (!leading) {
        m_inflaters.push_back(std::make_unique<Inflater>());
        leading = m_inflaters.back().get();
        Restore(*leading, HeaderBytes);
    }
    while (Step(*leading)) { }
    if (!m_complete && !m_damaged && leading->front >= m_declared) {
        // The declared length is reached; the stream must end right there.
        // One byte more than that is asked for, so that a small claim on a
        // large stream is noticed without inflating its excess.
        leading->stopped = false;
        char extra = 0;
        if (Inflate(*leading, &extra, 1) > 0)
            m_damaged = true;
    }
    if (!m_complete)
        m_damaged = true;
    if (m_damaged)
        Fail(leading->front);
    m_checked = true;
}

CInflateSource::CInflateSource(std::shared_ptr<Core> core)
    : ISWFIterator(false)
    , m_core(std::move(core))
{
}

CInflateSource::~CInflateSource() = default;

std::unique_ptr<CInflateSource> CInflateSource::Open(std::unique_ptr<CFileSource> file, StreamCheck check)
{
    const Compressors &zlib = RegisteredCompressors();
    if (!zlib.inflateBegin || !zlib.inflateStep || !zlib.inflateFinish || !file)
        return nullptr;
    auto core = std::make_shared<Core>(std::move(file));
    if (!core->Start())
        return nullptr;
    if (check == StreamCheck::BeforeParse) {
        // The whole stream is checked before anyone parses it: a file whose
        // stream is damaged anywhere, cut short, or longer than it declares
        // is refused as a whole rather than read as far as it goes and
        // judged by a part of itself.
        try {
            core->CheckComplete();
        } catch (const CIOError &) {
            return nullptr;
        }
    }
    return std::unique_ptr<CInflateSource>(new CInflateSource(std::move(core)));
}

quint8 CInflateSource::ReadByte()
{
    char byte = 0;
    m_core->Read(m_position, &byte, 1);
    ++m_position;
    ResetBitState();
    return quint8(byte);
}

void CInflateSource::WriteByte(quint8)
{
    CompletePendingByte();
    CIOError::ThrowWriteError(m_position);
}

qint64 CInflateSource::Tell() const
{
    return m_position;
}

bool CInflateSource::Seek(qint64 position)
{
    CompletePendingByte();
    if (position < 0)
        return false;
    // Nothing is inflated yet: a Seek over a large tag costs only when, and
    // as far as, something is read after it.
    m_position = position;
    return true;
}

bool CInflateSource::ReadAt(qint64 position, char *destination, qint64 count)
{
    CompletePendingByte();
    m_core->Read(position, destination, count);
    return true;
}

bool CInflateSource::WriteAt(qint64 position, const char *, qint64)
{
    CompletePendingByte();
    CIOError::ThrowWriteError(position);
}

qint64 CInflateSource::Size() const
{
    return m_core->Size();
}

std::unique_ptr<ISWFIterator> CInflateSource::OpenAnotherReader() const
{
    return std::unique_ptr<ISWFIterator>(new CInflateSource(m_core));
}

void CInflateSource::CheckComplete()
{
    m_core->CheckComplete();
}

bool CInflateSource::FoundDamaged() const
{
    return m_core->Damaged();
}

} // namespace SWFParse
