# shellcheck shell=bash
# The release's architectures and how each is built against Debian 11's C
# library, read by release.sh, build_release.sh, rebuild.sh and check.sh
# (sourced, not run).
#
# One row per architecture: Debian's name, the GNU triplet (cmake/<triplet>.cmake,
# g++-<triplet>), the RPM name, the qemu-user emulator, the newest GLIBC
# symbol version a binary may need, and the machine readelf names. The ceiling is
# 2.17, RHEL 7's C library, or the port's first glibc where that is newer
# (RISC-V's 2.27), so that the binaries run on every glibc still supported.
# shellcheck disable=SC2034 # read by the scripts that source this file
release_targets=(
  "amd64 x86_64-linux-gnu x86_64 qemu-x86_64 2.17 Advanced Micro Devices X86-64"
  "arm64 aarch64-linux-gnu aarch64 qemu-aarch64 2.17 AArch64"
  "armhf arm-linux-gnueabihf armv7hl qemu-arm 2.17 ARM"
  "i386 i686-linux-gnu i686 qemu-i386 2.17 Intel 80386"
  "ppc64el powerpc64le-linux-gnu ppc64le qemu-ppc64le 2.17 PowerPC64"
  "riscv64 riscv64-linux-gnu riscv64 qemu-riscv64 2.27 RISC-V"
  "s390x s390x-linux-gnu s390x qemu-s390x 2.17 IBM S/390"
)

# The suite whose cross C libraries the release links against.
# shellcheck disable=SC2034 # read by the scripts that source this file
release_suite=bullseye

# The compiler flags that take the C library from SYSROOT instead of the
# system's: its headers first, its start files first (the driver's own
# search finds the system's Scrt1.o before any sysroot's), and --sysroot
# for the absolute paths in its libc.so linker script.
sysroot_flags() { # SYSROOT TRIPLET
  local lib=$1/usr/$2
  printf '%s' "-isystem $lib/include -B$lib/lib --sysroot=$1"
}

# The command words that run a binary for TRIPLET on SYSROOT's C library:
# the library's own loader where the kernel runs it (x86 on x86-64; qemu
# 7.2's i386 guests hang after fork), qemu-user with that library elsewhere.
sysroot_emulator() { # SYSROOT TRIPLET QEMU
  local lib=$1/usr/$2 loader=""
  case $2 in
    x86_64-*) loader=$lib/lib64/ld-linux-x86-64.so.2 ;;
    i686-*) loader=$lib/lib/ld-linux.so.2 ;;
  esac
  # Whether the kernel runs the loader at all: its --verify of itself says
  # "not a program" (2), where a kernel that cannot exec it makes 126.
  if [ -n "$loader" ] && { "$loader" --verify "$loader" >/dev/null 2>&1; [ $? -lt 126 ]; }; then
    printf '%s' "$loader --library-path $lib/lib"
  else
    printf '%s' "/usr/bin/$3 -L $lib"
  fi
}
