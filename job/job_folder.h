// A job's private folder for its own files (its settings file, the document copy, the page
// store, printfilter's copy file): created in TMPDIR with mode 0700, removed with everything in
// it when the job ends, however it ends. Both front doors keep a job's files this way.
#pragma once

#include <string>

class JobFolder {
public:
    JobFolder() = default;
    ~JobFolder();
    JobFolder(const JobFolder&) = delete;
    JobFolder& operator=(const JobFolder&) = delete;

    // Creates TMPDIR/kelvane-job-XXXXXX (/tmp without an absolute TMPDIR), or in the folder
    // given to SetParent. False with a message.
    bool Create(std::string* pError);
    // Makes later folders in parent (absolute) in place of TMPDIR: the Printer Application keeps
    // its jobs' folders in a folder of its own, so that a restart knows those of its dead jobs
    // among others sharing TMPDIR. Called once, before any job starts.
    static void SetParent(const std::string& parent);
    const std::string& Path() const { return m_path; }
    // Writes text to a new file of the folder, owner-only, never through a link. Returns its
    // path, or "" with a message.
    std::string WriteNewFile(const std::string& name, const std::string& text, std::string* pError) const;
    // Opens a new file of the folder for writing (owner-only); returns its descriptor or -1 (errno set).
    int CreateFile(const std::string& name) const;
    void Remove();

private:
    std::string m_path;
};

// Removes folder and what it holds, nLevels of folders down (1: its files and the files of its
// folders). Links are removed, never followed.
void RemoveFolderTree(const std::string& folder, int nLevels);
