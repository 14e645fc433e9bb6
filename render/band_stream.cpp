// The band hand-over between the renderer's thread and the job loop.
#include "render/band_stream.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "filter/pwg_encoder.h"

namespace {

// How long a waiting read sleeps before it looks at the cancel flag again: SIGTERM does not
// wake a condition variable.
constexpr auto kCancelPoll = std::chrono::milliseconds(50);

}  // namespace

BandStream::BandStream(unsigned nWidth, unsigned nHeight, std::vector<bool> whitePages, std::vector<bool> greyPages,
                       std::function<void(uint64_t)> onPage)
    : m_nWidth(nWidth),
      m_nHeight(nHeight),
      m_nLineBytes(uint64_t{nWidth} * 3),
      m_whitePages(std::move(whitePages)),
      m_greyPages(std::move(greyPages)),
      m_onPage(std::move(onPage)) {}

BandStream::~BandStream() {
    if (m_pReader != nullptr) std::fclose(m_pReader);
}

// A later call returns the same stream and leaves its cancel functions as they were. The
// destructor closes the stream, so the caller must not.
FILE* BandStream::Reader(Cancel cancel) {
    if (m_pReader != nullptr) return m_pReader;
    m_cancel = std::move(cancel);
    cookie_io_functions_t hooks{};
    hooks.read = &BandStream::ReadHook;
    m_pReader = fopencookie(this, "r", hooks);
    return m_pReader;
}

ssize_t BandStream::ReadHook(void* pCookie, char* pBuffer, size_t nSize) {
    return static_cast<BandStream*>(pCookie)->Read(pBuffer, nSize);
}

// Returns 0 for the end of the input and -1 with errno set for a cancel. It waits only while it
// has copied nothing; otherwise it returns what it has, and the next call deals with the rest.
ssize_t BandStream::Read(char* pBuffer, size_t nSize) {
    size_t nDone = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (nDone < nSize) {
        // A read never goes past the end of a page: stdio then holds nothing of the next page
        // ahead, and where this reader stands between pages is where the job loop stands.
        if (nDone > 0 && m_nPageBytesLeft == 0) break;
        // The cancel functions run with m_mutex held, so they must not call back into this object.
        if (m_cancel.requested && m_cancel.requested()) {
            if (nDone > 0) break;
            errno = EINTR;
            return -1;
        }
        // A page's end marker belongs to the page just read: it goes before any cancel is looked at.
        if (!m_items.empty() && m_items.front().kind == Item::Kind::kPageEnd) {
            const uint64_t nPage = m_items.front().nBand;
            m_items.pop_front();
            // The callback runs without the lock, so the renderer can go on queueing meanwhile. It
            // comes in the first read after the page's last byte, not in the read that delivered
            // that byte.
            lock.unlock();
            if (m_onPage) m_onPage(nPage);
            lock.lock();
            continue;
        }
        if (m_cancel.ignored && m_cancel.ignored()) {
            if (m_nPageBytesLeft == 0 || nDone > 0) break;  // between pages: the end of the input
            if (m_cancel.endPage) m_cancel.endPage();
            errno = EINTR;
            return -1;
        }
        if (m_items.empty()) {
            // The end counts only once the queue is empty, so whatever was queued before Finish is
            // still read.
            if (m_bFinished || nDone > 0) break;
            m_changed.wait_for(lock, kCancelPoll);
            continue;
        }
        Item& item = m_items.front();
        if (item.kind == Item::Kind::kBytes && m_nOffset == 0) {  // a page header: a page begins
            // A 2 x 1 page has 11 header bytes and 6 pixel bytes, so 17 are left and a 4096-byte
            // read stops there. The offset test keeps a header read in pieces from starting the
            // count again.
            m_nPageBytesLeft = item.bytes.size() + uint64_t{m_nHeight} * m_nLineBytes;
        }
        // For a band, nBand is a byte count; in a page end it is the page number, but those items
        // were dealt with above.
        const uint64_t nItemBytes = item.kind == Item::Kind::kBytes  ? item.bytes.size()
                                    : item.kind == Item::Kind::kWhite ? item.nWhite
                                                                      : item.nBand;
        const size_t nTake = static_cast<size_t>(std::min<uint64_t>(nSize - nDone, nItemBytes - m_nOffset));
        switch (item.kind) {
            case Item::Kind::kBytes:
                std::memcpy(pBuffer + nDone, item.bytes.data() + m_nOffset, nTake);
                break;
            case Item::Kind::kWhite:
                std::memset(pBuffer + nDone, 0xFF, nTake);
                break;
            case Item::Kind::kBand:
                std::memcpy(pBuffer + nDone, m_buffers[item.nBuffer].get() + m_nOffset, nTake);
                break;
            case Item::Kind::kPageEnd:
                break;
        }
        nDone += nTake;
        m_nOffset += nTake;
        m_nPageBytesLeft -= std::min<uint64_t>(m_nPageBytesLeft, nTake);
        if (m_nOffset == nItemBytes) {
            if (item.kind == Item::Kind::kBand) {
                // Only now may the renderer overwrite this buffer, as its last byte has been
                // copied.
                m_bBusy[item.nBuffer] = false;
                m_changed.notify_all();
            }
            m_items.pop_front();
            m_nOffset = 0;
        }
    }
    return static_cast<ssize_t>(nDone);
}

// Marks the buffer busy until Read has used it up, so the renderer can fill it without the lock.
// Buffers only grow: at 100 pixels a line, 64 rows take 19200 bytes, and a shorter band later
// reuses them.
uint8_t* BandStream::WaitForFreeBand(unsigned nRows) {
    const uint64_t nBytes = uint64_t{std::max(nRows, 1u)} * m_nLineBytes;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_bReaderClosed) return nullptr;
        for (int i = 0; i < 2; ++i) {
            if (m_bBusy[i]) continue;
            if (m_nBufferBytes[i] < nBytes) {
                m_buffers[i].reset(new (std::nothrow) uint8_t[static_cast<size_t>(nBytes)]);
                m_nBufferBytes[i] = m_buffers[i] ? nBytes : 0;
                if (!m_buffers[i]) return nullptr;  // the renderer stops with an error
            }
            m_bBusy[i] = true;
            m_nFilling = i;
            return m_buffers[i].get();
        }
        // There is no time limit here: Read freeing a buffer or CloseReader must wake this wait.
        m_changed.wait(lock);
    }
}

void BandStream::PushBand(unsigned nRows) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_nFilling < 0) return;
    const uint64_t nBytes = std::min<uint64_t>(uint64_t{nRows} * m_nLineBytes, m_nBufferBytes[m_nFilling]);
    if (m_bGreyPage) {
        // The buffer is the renderer's until it is pushed: the reader goes on meanwhile.
        uint8_t* pBand = m_buffers[m_nFilling].get();
        lock.unlock();
        MakeGrey(pBand, nBytes / m_nLineBytes);
        lock.lock();
    }
    Item item{Item::Kind::kBand, {}, 0, m_nFilling, nBytes};
    m_nFilling = -1;
    m_items.push_back(std::move(item));
    m_changed.notify_all();
}

void BandStream::MakeGrey(uint8_t* pRows, uint64_t nRows) {
    // The Printer Application's conversion of a page made grey, so the bytes stay the ones it
    // printed: printfilter's RgbToGray (built free of fused multiply-adds), the grey in red,
    // green and blue.
    m_greyLine.resize(m_nWidth);
    for (uint64_t y = 0; y < nRows; ++y, pRows += m_nLineBytes) {
        RgbToGray(m_greyLine.data(), pRows, m_nWidth);
        uint8_t* pPixel = pRows;
        for (const uint8_t nGrey : m_greyLine) {
            pPixel[0] = pPixel[1] = pPixel[2] = nGrey;
            pPixel += 3;
        }
    }
}

std::string BandStream::Header() const {
    return "P6\n" + std::to_string(m_nWidth) + " " + std::to_string(m_nHeight) + "\n255\n";
}

// The unused parameter shows that the caller must hold the lock. With white pages 1 and 2, the
// second BeginPage queues both, and the rendered page becomes page 3.
void BandStream::PushWhitePagesDue(std::unique_lock<std::mutex>&) {
    while (m_nPagesOut < m_whitePages.size() && m_whitePages[m_nPagesOut]) {
        m_items.push_back(Item{Item::Kind::kBytes, Header(), 0, -1, 0});
        m_items.push_back(Item{Item::Kind::kWhite, {}, uint64_t{m_nHeight} * m_nLineBytes, -1, 0});
        m_items.push_back(Item{Item::Kind::kPageEnd, {}, 0, -1, m_nPagesOut});
        ++m_nPagesOut;
    }
}

void BandStream::BeginPage() {
    std::unique_lock<std::mutex> lock(m_mutex);
    PushWhitePagesDue(lock);
    m_items.push_back(Item{Item::Kind::kBytes, Header(), 0, -1, 0});
    m_bGreyPage = m_nPagesOut < m_greyPages.size() && m_greyPages[m_nPagesOut];
    ++m_nPagesOut;
    m_changed.notify_all();
}

void BandStream::EndPage() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // BeginPage has already counted this page, so its number from 0 is one less than the count.
    m_items.push_back(Item{Item::Kind::kPageEnd, {}, 0, -1, m_nPagesOut - 1});
    m_changed.notify_all();
}

void BandStream::Finish(bool bComplete) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Queued under the same lock as the flag, so the reader cannot see the end before these pages.
    if (bComplete) PushWhitePagesDue(lock);
    m_bFinished = true;
    m_changed.notify_all();
}

void BandStream::CloseReader() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The flag stays set, so a waiting renderer and later calls of WaitForFreeBand get null. The
    // stdio stream itself stays open until the destructor.
    m_bReaderClosed = true;
    m_changed.notify_all();
}
