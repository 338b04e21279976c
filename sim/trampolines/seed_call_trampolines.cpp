// The trampolines of the seed watch (sim/seed_watch.h). They live in the
// archive of the module's host build, beside the functions they wrap, so that
// any link that takes the module's seed code finds them; the checks they call
// are installed by the simulated platform.
#include "sim/seed_watch_state.h"

PeimSeedWatchState peim_sim_seed_watch;

// The link sends the module's calls of both functions here (--wrap, by their
// C++ names, as the top CMakeLists.txt gives them; a name that changes leaves
// __real_ unresolved, so the link fails rather than the watch going quiet).
// Each trampoline takes the caller's return address off the stack and calls
// the real function, whose return address then lies in that same slot: the
// module's stack is laid out as without the trampoline. Back from it, the
// trampoline switches to the watch stack for the check (an EFIAPI function,
// which keeps every register either convention expects kept), then puts the
// return address back in its slot and returns. A call made while the same
// trampoline is active is passed straight on, unwatched.
asm(R"(
        .pushsection .text
        # RAX: the state, R10: the real function. Offsets: a watched call's
        # Active 0, ReturnAddress 8, SavedRbx 16, Status 24, GuestStack 32,
        # Nested 40; the watch stack's top 131264.
        .macro  peim_watch_enter slot, name
        cmpq    $0, \slot(%rax)
        jne     \name\()_nested
        movq    $1, \slot(%rax)
        popq    \slot+8(%rax)
        movq    %rbx, \slot+16(%rax)
        movq    $0, \slot+40(%rax)
        .endm

        .macro  peim_watch_call slot, hook, name
        movq    %rax, %rbx
        callq   *%r10
        movq    %rax, \slot+24(%rbx)
        movq    %rsp, \slot+32(%rbx)
        leaq    131264(%rbx), %rsp
        subq    $32, %rsp
        movq    \hook(%rbx), %rax
        testq   %rax, %rax
        jz      \name\()_unhooked
        callq   *%rax
\name\()_unhooked:
        movq    \slot+32(%rbx), %rsp
        movq    \slot+24(%rbx), %rax
        pushq   \slot+8(%rbx)
        movq    $0, \slot(%rbx)
        movq    \slot+16(%rbx), %rbx
        retq
\name\()_nested:
        movq    $1, \slot+40(%rax)
        jmpq    *%r10
        .endm

        .globl  __wrap__Z18PeiHeciGetBiosSeedPK22BIOS_SEED_REQUEST_DATAPjPhS3_
        .hidden __wrap__Z18PeiHeciGetBiosSeedPK22BIOS_SEED_REQUEST_DATAPjPhS3_
        .type   __wrap__Z18PeiHeciGetBiosSeedPK22BIOS_SEED_REQUEST_DATAPjPhS3_, @function
__wrap__Z18PeiHeciGetBiosSeedPK22BIOS_SEED_REQUEST_DATAPjPhS3_:
        movq    __real__Z18PeiHeciGetBiosSeedPK22BIOS_SEED_REQUEST_DATAPjPhS3_@GOTPCREL(%rip), %r10
        leaq    peim_sim_seed_watch(%rip), %rax
        peim_watch_enter 0, peim_watch_request
        movq    %rdi, 48(%rax)
        movq    %rsi, 56(%rax)
        movq    $0, 128(%rax)
        peim_watch_call 0, 176, peim_watch_request
        .size   __wrap__Z18PeiHeciGetBiosSeedPK22BIOS_SEED_REQUEST_DATAPjPhS3_, .-__wrap__Z18PeiHeciGetBiosSeedPK22BIOS_SEED_REQUEST_DATAPjPhS3_

        .globl  __wrap__Z22BiosSeedNotifyCallbackPP16EFI_PEI_SERVICESP25EFI_PEI_NOTIFY_DESCRIPTORPv
        .hidden __wrap__Z22BiosSeedNotifyCallbackPP16EFI_PEI_SERVICESP25EFI_PEI_NOTIFY_DESCRIPTORPv
        .type   __wrap__Z22BiosSeedNotifyCallbackPP16EFI_PEI_SERVICESP25EFI_PEI_NOTIFY_DESCRIPTORPv, @function
__wrap__Z22BiosSeedNotifyCallbackPP16EFI_PEI_SERVICESP25EFI_PEI_NOTIFY_DESCRIPTORPv:
        movq    __real__Z22BiosSeedNotifyCallbackPP16EFI_PEI_SERVICESP25EFI_PEI_NOTIFY_DESCRIPTORPv@GOTPCREL(%rip), %r10
        jmp     peim_watch_notify
        .size   __wrap__Z22BiosSeedNotifyCallbackPP16EFI_PEI_SERVICESP25EFI_PEI_NOTIFY_DESCRIPTORPv, .-__wrap__Z22BiosSeedNotifyCallbackPP16EFI_PEI_SERVICESP25EFI_PEI_NOTIFY_DESCRIPTORPv

        .globl  peim_sim_watched_notify
        .hidden peim_sim_watched_notify
        .type   peim_sim_watched_notify, @function
peim_sim_watched_notify:
        movq    %r9, %r10
peim_watch_notify:
        leaq    peim_sim_seed_watch(%rip), %rax
        peim_watch_enter 64, peim_watch_notify
        movq    $0, 144(%rax)
        peim_watch_call 64, 184, peim_watch_notify
        .size   peim_sim_watched_notify, .-peim_sim_watched_notify
        .popsection
)");
