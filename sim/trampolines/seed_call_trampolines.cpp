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
        .globl  __wrap__Z18PeiHeciGetBiosSeedPK22BIOS_SEED_REQUEST_DATAPjPhS3_
        .hidden __wrap__Z18PeiHeciGetBiosSeedPK22BIOS_SEED_REQUEST_DATAPjPhS3_
        .type   __wrap__Z18PeiHeciGetBiosSeedPK22BIOS_SEED_REQUEST_DATAPjPhS3_, @function
__wrap__Z18PeiHeciGetBiosSeedPK22BIOS_SEED_REQUEST_DATAPjPhS3_:
        leaq    peim_sim_seed_watch(%rip), %rax
        cmpq    $0, 0(%rax)
        jne     1f
        movq    $1, 0(%rax)
        popq    8(%rax)
        movq    %rbx, 16(%rax)
        movq    %rdi, 48(%rax)
        movq    %rsi, 56(%rax)
        movq    $0, 128(%rax)
        movq    %rax, %rbx
        callq   __real__Z18PeiHeciGetBiosSeedPK22BIOS_SEED_REQUEST_DATAPjPhS3_@PLT
        movq    %rax, 24(%rbx)
        movq    %rsp, 32(%rbx)
        leaq    131264(%rbx), %rsp
        subq    $32, %rsp
        movq    176(%rbx), %rax
        testq   %rax, %rax
        jz      4f
        callq   *%rax
4:
        movq    32(%rbx), %rsp
        movq    24(%rbx), %rax
        pushq   8(%rbx)
        movq    $0, 0(%rbx)
        movq    16(%rbx), %rbx
        retq
1:      jmp     __real__Z18PeiHeciGetBiosSeedPK22BIOS_SEED_REQUEST_DATAPjPhS3_@PLT
        .size   __wrap__Z18PeiHeciGetBiosSeedPK22BIOS_SEED_REQUEST_DATAPjPhS3_, .-__wrap__Z18PeiHeciGetBiosSeedPK22BIOS_SEED_REQUEST_DATAPjPhS3_

        .globl  __wrap__Z22BiosSeedNotifyCallbackPP16EFI_PEI_SERVICESP25EFI_PEI_NOTIFY_DESCRIPTORPv
        .hidden __wrap__Z22BiosSeedNotifyCallbackPP16EFI_PEI_SERVICESP25EFI_PEI_NOTIFY_DESCRIPTORPv
        .type   __wrap__Z22BiosSeedNotifyCallbackPP16EFI_PEI_SERVICESP25EFI_PEI_NOTIFY_DESCRIPTORPv, @function
__wrap__Z22BiosSeedNotifyCallbackPP16EFI_PEI_SERVICESP25EFI_PEI_NOTIFY_DESCRIPTORPv:
        movq    __real__Z22BiosSeedNotifyCallbackPP16EFI_PEI_SERVICESP25EFI_PEI_NOTIFY_DESCRIPTORPv@GOTPCREL(%rip), %r10
        jmp     2f
        .size   __wrap__Z22BiosSeedNotifyCallbackPP16EFI_PEI_SERVICESP25EFI_PEI_NOTIFY_DESCRIPTORPv, .-__wrap__Z22BiosSeedNotifyCallbackPP16EFI_PEI_SERVICESP25EFI_PEI_NOTIFY_DESCRIPTORPv

        .globl  peim_sim_watched_notify
        .hidden peim_sim_watched_notify
        .type   peim_sim_watched_notify, @function
peim_sim_watched_notify:
        movq    %r9, %r10
2:      leaq    peim_sim_seed_watch(%rip), %rax
        cmpq    $0, 64(%rax)
        jne     3f
        movq    $1, 64(%rax)
        popq    72(%rax)
        movq    %rbx, 80(%rax)
        movq    $0, 104(%rax)
        movq    $0, 144(%rax)
        movq    %rax, %rbx
        callq   *%r10
        movq    %rax, 88(%rbx)
        movq    %rsp, 96(%rbx)
        leaq    131264(%rbx), %rsp
        subq    $32, %rsp
        movq    184(%rbx), %rax
        testq   %rax, %rax
        jz      5f
        callq   *%rax
5:
        movq    96(%rbx), %rsp
        movq    88(%rbx), %rax
        pushq   72(%rbx)
        movq    $0, 64(%rbx)
        movq    80(%rbx), %rbx
        retq
3:      movq    $1, 104(%rax)
        jmpq    *%r10
        .size   peim_sim_watched_notify, .-peim_sim_watched_notify
        .popsection
)");
