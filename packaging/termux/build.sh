# Recipe for Termux's package builder: copy this folder to packages/brevio
# in a checkout of the Termux packages tree. CMake is detected from the
# source's CMakeLists.txt.
TERMUX_PKG_HOMEPAGE=https://brevio.example/
TERMUX_PKG_DESCRIPTION="One-screen greeting with the machine's facts"
TERMUX_PKG_LICENSE="MIT"
TERMUX_PKG_MAINTAINER="brevio maintainers"
TERMUX_PKG_VERSION=0.1.0
TERMUX_PKG_SRCURL=https://brevio.example/releases/brevio-${TERMUX_PKG_VERSION}.tar.gz
# Set from the release tarball (sha256sum brevio-$TERMUX_PKG_VERSION.tar.gz)
# when the release is cut; until then the download is refused.
TERMUX_PKG_SHA256=0000000000000000000000000000000000000000000000000000000000000000
TERMUX_PKG_EXTRA_CONFIGURE_ARGS="-DBUILD_TESTING=OFF"
