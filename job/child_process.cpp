#include "job/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kPipeBytes = 1 << 20;

struct SpawnAttributes {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnAttributes() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnAttributes() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

std::vector<char*> PointerList(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

pid_t SpawnChild(const std::vector<std::string>& argv, const std::vector<std::string>& env, int nStdin, int nStdout,
                 int nStderr, int* pnError) {
    SpawnAttributes spawn;
    sigset_t defaults, empty;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int nSignal : {SIGTERM, SIGPIPE, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, nSignal);
    posix_spawnattr_setsigdefault(&spawn.attr, &defaults);
    posix_spawnattr_setsigmask(&spawn.attr, &empty);
    posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // dup2 clears close-on-exec on the standard descriptors only.
    if (nStdin >= 0) posix_spawn_file_actions_adddup2(&spawn.actions, nStdin, 0);
    else posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&spawn.actions, nStdout, 1);
    if (nStderr >= 0) posix_spawn_file_actions_adddup2(&spawn.actions, nStderr, 2);

    std::vector<char*> args = PointerList(argv);
    std::vector<char*> environment = PointerList(env);
    pid_t pid = -1;
    *pnError = posix_spawn(&pid, args[0], &spawn.actions, &spawn.attr, args.data(), environment.data());
    return *pnError == 0 ? pid : -1;
}

bool ChildOutput::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int* pnError) {
    Stop(true);
    int nPipe[2];
    if (pipe2(nPipe, O_CLOEXEC) != 0) {
        *pnError = errno;
        return false;
    }
    fcntl(nPipe[1], F_SETPIPE_SZ, kPipeBytes);
    m_nPid = SpawnChild(argv, env, -1, nPipe[1], -1, pnError);
    close(nPipe[1]);
    m_nOutput = nPipe[0];
    if (m_nPid < 0) {
        Stop(false);
        return false;
    }
    return true;
}

int ChildOutput::Stop(bool bTerminate) {
    if (m_nOutput >= 0) close(m_nOutput);
    m_nOutput = -1;
    int nStatus = -1;
    if (m_nPid > 0) {
        if (bTerminate) kill(m_nPid, SIGTERM);
        while (waitpid(m_nPid, &nStatus, 0) < 0 && errno == EINTR) {
        }
    }
    m_nPid = -1;
    return nStatus;
}
