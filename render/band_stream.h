// Hands the bands Ghostscript renders in this process to printfilter's job loop as a stream of
// PPM pages, without copying them through a pipe: the renderer's thread fills one band buffer
// while the job loop reads the other, through a stdio stream of its own (fopencookie).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class BandStream {
public:
    // Pages of nWidth x nHeight pixels, RGB. whitePages[n]
    // true makes output page n a white page the stream writes itself (a blank back), as the
    // relay of the PPM pipeline does. greyPages[n] true makes rendered output page n grey:
    // printfilter's own RgbToGray of each pixel in its red, green and blue (a page whose colour
    // mode is overridden to monochrome); a white page stays white. onPage(n) runs on the
    // reading thread once page n (from 0) has been read whole.
    BandStream(unsigned nWidth, unsigned nHeight, std::vector<bool> whitePages, std::vector<bool> greyPages,
               std::function<void(uint64_t)> onPage);
    ~BandStream();
    BandStream(const BandStream&) = delete;
    BandStream& operator=(const BandStream&) = delete;

    // How the reader learns of a cancel.
    struct Cancel {
        // The job loop acts on it: a read that finds it true fails with EINTR.
        std::function<bool()> requested;
        // A cancel the job loop ignored (it came between pages). The stream then ends before
        // the next page, as a print system stops feeding printfilter after a cancel; should a
        // page have begun, endPage() is called (it makes requested() true) and the read fails.
        std::function<bool()> ignored;
        std::function<void()> endPage;
    };

    // The reading end as a stdio stream, or null when none could be made. Reads wait for the
    // renderer. Owned by this object.
    FILE* Reader(Cancel cancel);

    // Producer side (the renderer's thread). A free band buffer of at least nRows lines, or
    // null once the reader has closed the stream (the renderer should stop) or no memory could
    // be had.
    uint8_t* WaitForFreeBand(unsigned nRows);
    // Passes on nRows rendered lines of the buffer WaitForFreeBand gave last, made grey first
    // (in the buffer, on this thread) when the page is one of the grey pages.
    void PushBand(unsigned nRows);
    // A rendered page begins (its header goes out, after any white pages due before it).
    void BeginPage();
    // A rendered page has had all its rows.
    void EndPage();
    // The renderer is done. When bComplete (it rendered every page), the white pages due after
    // the last page go out before the end; otherwise the reader sees the end where it stopped.
    void Finish(bool bComplete);

    // The reader is done (it stops the renderer at its next band).
    void CloseReader();

private:
    struct Item {
        enum class Kind { kBytes, kWhite, kBand, kPageEnd } kind;
        std::string bytes;   // kBytes: a page header
        uint64_t nWhite = 0; // kWhite: white bytes
        int nBuffer = -1;    // kBand: which buffer
        uint64_t nBand = 0;  // kBand: its bytes
    };
    static ssize_t ReadHook(void* pCookie, char* pBuffer, size_t nSize);
    ssize_t Read(char* pBuffer, size_t nSize);
    void Push(Item item);
    void PushWhitePagesDue(std::unique_lock<std::mutex>& lock);
    void MakeGrey(uint8_t* pRows, uint64_t nRows);
    std::string Header() const;

    const unsigned m_nWidth;
    const unsigned m_nHeight;
    const uint64_t m_nLineBytes;
    const std::vector<bool> m_whitePages;
    const std::vector<bool> m_greyPages;
    const std::function<void(uint64_t)> m_onPage;
    Cancel m_cancel;
    uint64_t m_nPageBytesLeft = 0;  // of the page the reader has begun (0: between pages)
    FILE* m_pReader = nullptr;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Item> m_items;
    uint64_t m_nOffset = 0;       // bytes of the front item already read
    std::unique_ptr<uint8_t[]> m_buffers[2];
    uint64_t m_nBufferBytes[2] = {0, 0};
    bool m_bBusy[2] = {false, false};
    int m_nFilling = -1;          // the buffer the renderer has
    uint64_t m_nPagesOut = 0;     // output pages begun, white ones included
    // The renderer's own: whether the page it renders is made grey, and the grey of one line.
    bool m_bGreyPage = false;
    std::vector<uint8_t> m_greyLine;
    bool m_bFinished = false;
    bool m_bReaderClosed = false;
};
