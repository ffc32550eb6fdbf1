// vokar-seccomp-exec: runs a program under the system-call settings of a
// systemd unit, built with libseccomp the way systemd builds them, for tests
// that run the daemon under its unit without systemd. Each setting is a
// filter of its own; the kernel applies the strictest answer of all.
//   vokar-seccomp-exec [options] -- program [args...]
//   --allow NAME,...      SystemCallFilter: only these calls; others fail
//                         with EPERM
//   --deny NAME,...       calls that fail with EPERM (ProtectClock,
//                         ProtectHostname, ProtectKernelModules/Logs)
//   --families F,...      RestrictAddressFamilies: unix, inet, inet6, netlink;
//                         other sockets fail with EAFNOSUPPORT
//   --lock-personality --memory-deny-write-execute --restrict-namespaces
//   --restrict-realtime --restrict-suid-sgid
// Only the native architecture's calls are allowed (SystemCallArchitectures=native).
#include <seccomp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/sched.h>
#include <map>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Returns 1 so that main can end with `return fail(...)`; a failed exec gives 127 instead.
int fail(const char *what)
{
    std::fprintf(stderr, "vokar-seccomp-exec: %s\n", what);
    return 1;
}

// Empty items are dropped: "a,,b" gives a and b, and an empty list gives nothing. For "a," the
// search resumes at the end of the string, finds no comma and stops.
std::vector<std::string> split(const std::string &list)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= list.size()) {
        const size_t comma = list.find(',', pos);
        const std::string item =
            list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (!item.empty())
            out.push_back(item);
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    return out;
}

// One filter: made by `rules`, then loaded; false when libseccomp refuses.
template <typename Rules> bool load(uint32_t defaultAction, Rules rules)
{
    // The default action answers the calls that no rule matches.
    scmp_filter_ctx ctx = seccomp_init(defaultAction);
    if (!ctx)
        return false;
    // Once loaded, the filter lives in the kernel, so the context is released whether or not
    // loading worked.
    const bool ok = rules(ctx) && seccomp_load(ctx) == 0;
    seccomp_release(ctx);
    return ok;
}

// The conditions in `args` must hold together for the rule to match; with none, the rule covers
// the call whatever its arguments. Several rules for the same call are alternatives. The functions
// below build on this difference.
bool add(scmp_filter_ctx ctx, uint32_t action, const char *name, std::vector<scmp_arg_cmp> args = {})
{
    const int nr = seccomp_syscall_resolve_name(name);
    if (nr == __NR_SCMP_ERROR)
        return true; // not a call of this architecture
    return seccomp_rule_add_array(ctx, action, nr, unsigned(args.size()), args.data()) == 0;
}

// The list has to include execv's own system call and whatever the program needs, since this
// filter is in force before main starts the program.
bool allowOnly(const std::vector<std::string> &names)
{
    return load(SCMP_ACT_ERRNO(EPERM), [&](scmp_filter_ctx ctx) {
        for (const std::string &n : names)
            if (!add(ctx, SCMP_ACT_ALLOW, n.c_str()))
                return false;
        return true;
    });
}

bool deny(const std::vector<std::string> &names)
{
    return load(SCMP_ACT_ALLOW, [&](scmp_filter_ctx ctx) {
        for (const std::string &n : names)
            if (!add(ctx, SCMP_ACT_ERRNO(EPERM), n.c_str()))
                return false;
        return true;
    });
}

// An unknown family name gives false before a filter is made.
bool families(const std::vector<std::string> &names)
{
    static const std::map<std::string, int> known = {
        {"unix", AF_UNIX}, {"inet", AF_INET}, {"inet6", AF_INET6}, {"netlink", AF_NETLINK}};
    std::set<int> allowed;
    for (const std::string &n : names) {
        const auto it = known.find(n);
        if (it == known.end())
            return false;
        allowed.insert(it->second);
    }
    return load(SCMP_ACT_ALLOW, [&](scmp_filter_ctx ctx) {
        // One "not equal" rule per allowed family would not do, because rules are alternatives:
        // with unix and inet allowed, an inet socket would match "not unix" and be refused. So the
        // refused numbers are listed one by one: with unix (1) and inet (2) allowed, 0 and 3
        // upwards get a rule.
        for (int af = 0; af < AF_MAX + 8; ++af)
            if (!allowed.count(af) &&
                !add(ctx, SCMP_ACT_ERRNO(EAFNOSUPPORT), "socket", {SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(af))}))
                return false;
        // The remaining numbers, from AF_MAX + 8 up, are covered by a single comparison.
        return add(ctx, SCMP_ACT_ERRNO(EAFNOSUPPORT), "socket",
                   {SCMP_A0(SCMP_CMP_GE, scmp_datum_t(AF_MAX + 8))});
    });
}

bool lockPersonality()
{
    // The argument 0xffffffff asks for the current personality without changing it. This has to
    // happen before the filter is loaded, which then refuses other values.
    const scmp_datum_t current = unsigned(personality(0xffffffff));
    return load(SCMP_ACT_ALLOW, [&](scmp_filter_ctx ctx) {
        return add(ctx, SCMP_ACT_ERRNO(EPERM), "personality", {SCMP_A0(SCMP_CMP_NE, current)});
    });
}

bool memoryDenyWriteExecute()
{
    return load(SCMP_ACT_ALLOW, [](scmp_filter_ctx ctx) {
        const scmp_datum_t wx = PROT_WRITE | PROT_EXEC;
        // MASKED_EQ matches when (argument & mask) equals the value. With write 2 and exec 4 the
        // mask is 6: read and exec (5) leaves 4 and passes, as loading a shared library needs,
        // while write and exec gives 6 and is refused. mprotect cannot tell whether the memory was
        // writable before, so there a request for exec alone is enough to refuse.
        return add(ctx, SCMP_ACT_ERRNO(EPERM), "mmap", {SCMP_A2(SCMP_CMP_MASKED_EQ, wx, wx)}) &&
               add(ctx, SCMP_ACT_ERRNO(EPERM), "mmap2", {SCMP_A2(SCMP_CMP_MASKED_EQ, wx, wx)}) &&
               add(ctx, SCMP_ACT_ERRNO(EPERM), "mprotect",
                   {SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, PROT_EXEC)}) &&
               add(ctx, SCMP_ACT_ERRNO(EPERM), "pkey_mprotect",
                   {SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, PROT_EXEC)}) &&
               add(ctx, SCMP_ACT_ERRNO(EPERM), "shmat", {SCMP_A2(SCMP_CMP_MASKED_EQ, SHM_EXEC, SHM_EXEC)});
    });
}

bool restrictNamespaces()
{
    const scmp_datum_t ns = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER |
                            CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWTIME;
    return load(SCMP_ACT_ALLOW, [&](scmp_filter_ctx ctx) {
        bool ok = add(ctx, SCMP_ACT_ERRNO(EPERM), "setns");
        // clone3 passes its flags in memory: refused as unknown, so that the
        // C library falls back to clone, whose flags can be checked.
        ok = ok && add(ctx, SCMP_ACT_ERRNO(ENOSYS), "clone3");
        // One rule per flag, since a single rule with the whole mask as its value would match only
        // a call that sets all the flags at once. CLONE_NEWNS is 0x20000, so bit 17 gets a rule
        // for unshare and one for clone, and either call is refused whatever other flags come with
        // it.
        for (unsigned bit = 0; bit < 64 && ok; ++bit) {
            // The cast makes the shift 64 bits wide; a plain int 1 could not be shifted past bit
            // 31.
            const scmp_datum_t flag = scmp_datum_t(1) << bit;
            if (!(ns & flag))
                continue;
            ok = add(ctx, SCMP_ACT_ERRNO(EPERM), "unshare", {SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)}) &&
                 add(ctx, SCMP_ACT_ERRNO(EPERM), "clone", {SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)});
        }
        return ok;
    });
}

bool restrictRealtime()
{
    return load(SCMP_ACT_ALLOW, [](scmp_filter_ctx ctx) {
        // Argument 1 is the policy. The three realtime policies are alternatives and need a rule
        // each; SCHED_OTHER matches none and passes.
        return add(ctx, SCMP_ACT_ERRNO(EPERM), "sched_setscheduler", {SCMP_A1(SCMP_CMP_EQ, SCHED_FIFO)}) &&
               add(ctx, SCMP_ACT_ERRNO(EPERM), "sched_setscheduler", {SCMP_A1(SCMP_CMP_EQ, SCHED_RR)}) &&
               add(ctx, SCMP_ACT_ERRNO(EPERM), "sched_setscheduler", {SCMP_A1(SCMP_CMP_EQ, SCHED_DEADLINE)});
    });
}

bool restrictSuidSgid()
{
    const scmp_datum_t bit[] = {S_ISUID, S_ISGID};
    return load(SCMP_ACT_ALLOW, [&](scmp_filter_ctx ctx) {
        bool ok = true;
        // The two bits get separate rules so that either is enough: mode 02755 lacks S_ISUID but
        // matches the S_ISGID rule. For open and openat the mode counts only when a file is
        // created, so O_CREAT is a second condition; without it that argument may hold leftover
        // data. In openat and fchmodat the directory descriptor comes first and moves the
        // arguments up by one.
        for (scmp_datum_t b : bit) {
            ok = ok && add(ctx, SCMP_ACT_ERRNO(EPERM), "chmod", {SCMP_A1(SCMP_CMP_MASKED_EQ, b, b)}) &&
                 add(ctx, SCMP_ACT_ERRNO(EPERM), "fchmod", {SCMP_A1(SCMP_CMP_MASKED_EQ, b, b)}) &&
                 add(ctx, SCMP_ACT_ERRNO(EPERM), "fchmodat", {SCMP_A2(SCMP_CMP_MASKED_EQ, b, b)}) &&
                 add(ctx, SCMP_ACT_ERRNO(EPERM), "creat", {SCMP_A1(SCMP_CMP_MASKED_EQ, b, b)}) &&
                 add(ctx, SCMP_ACT_ERRNO(EPERM), "open",
                     {SCMP_A1(SCMP_CMP_MASKED_EQ, O_CREAT, O_CREAT), SCMP_A2(SCMP_CMP_MASKED_EQ, b, b)}) &&
                 add(ctx, SCMP_ACT_ERRNO(EPERM), "openat",
                     {SCMP_A2(SCMP_CMP_MASKED_EQ, O_CREAT, O_CREAT), SCMP_A3(SCMP_CMP_MASKED_EQ, b, b)});
        }
        return ok;
    });
}

} // namespace

// Options are only collected at first and the filters loaded afterwards in a fixed order, so the
// order on the command line does not matter and a bad option ends the run before anything is
// restricted.
int main(int argc, char *argv[])
{
    static const std::map<std::string, bool (*)()> switches = {
        {"--lock-personality", lockPersonality},
        {"--memory-deny-write-execute", memoryDenyWriteExecute},
        {"--restrict-namespaces", restrictNamespaces},
        {"--restrict-realtime", restrictRealtime},
        {"--restrict-suid-sgid", restrictSuidSgid}};
    int i = 1;
    std::vector<bool (*)()> flags;
    std::vector<std::string> allowed, denied, fams;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string a = argv[i];
        // A list option without a value falls through to "unknown option"; given twice, the later
        // list replaces the earlier one.
        if (a == "--allow" && i + 1 < argc)
            allowed = split(argv[++i]);
        else if (a == "--deny" && i + 1 < argc)
            denied = split(argv[++i]);
        else if (a == "--families" && i + 1 < argc)
            fams = split(argv[++i]);
        else if (switches.count(a))
            flags.push_back(switches.at(a));
        else
            return fail("unknown option");
    }
    // i stands at "--", or at argc when there was none; both that and a "--" with nothing after it
    // end here.
    if (i + 1 >= argc)
        return fail("no program after --");
    // A filter needs no_new_privs without CAP_SYS_ADMIN.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return fail("cannot set no_new_privs");
    for (bool (*f)() : flags)
        if (!f())
            return fail("a filter was refused");
    if (!denied.empty() && !deny(denied))
        return fail("the deny list was refused");
    if (!fams.empty() && !families(fams))
        return fail("the address families were refused");
    // Last, so that the calls above still run.
    if (!allowed.empty() && !allowOnly(allowed))
        return fail("the system-call filter was refused");
    // Filters and no_new_privs survive the exec, so the program starts under them. The path is
    // used as given, without a PATH search, and execv returns only on failure.
    execv(argv[i + 1], argv + i + 1);
    std::perror("vokar-seccomp-exec: exec");
    return 127;
}
