TERMUX_PKG_HOMEPAGE="https://brevio.example/"
TERMUX_PKG_DESCRIPTION="One-screen greeting with the machine's facts"
TERMUX_PKG_LICENSE="MIT"
TERMUX_PKG_MAINTAINER="brevio maintainers"
TERMUX_PKG_VERSION="0.1.0"
TERMUX_PKG_SRCURL="https://brevio.example/releases/${TERMUX_PKG_VERSION}/brevio-${TERMUX_PKG_VERSION}.tar.gz"
# The release archive's checksum. Every release folder holds this recipe
# filled in, termux/build.sh. By hand, in a checkout of the release commit:
#   cmake -B build && cmake --build build --target dist
#   sha256sum build/brevio-${TERMUX_PKG_VERSION}.tar.gz
# Until it is filled in, the download is refused rather than built unchecked.
TERMUX_PKG_SHA256="0000000000000000000000000000000000000000000000000000000000000000"
# brevio.example has no release feed (GitHub, GitLab or repology) that the
# updater can follow.
TERMUX_PKG_AUTO_UPDATE=false
# The Termux variant is chosen explicitly rather than left to the detection
# of Android; the tests need GoogleTest, which the package build lacks.
TERMUX_PKG_EXTRA_CONFIGURE_ARGS="
-DBREVIO_ANDROID=ON
-DBUILD_TESTING=OFF
"
