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

    // Creates TMPDIR/kelvane-job-XXXXXX (/tmp without an absolute TMPDIR). False with a message.
    bool Create(std::string* pError);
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
