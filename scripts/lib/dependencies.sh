# The Debian packages the build, the tests and the demo need; installed only when missing.
# KV_PACKAGES: building the driver and the Printer Application, and running the demo.
KV_PACKAGES=(cmake g++ make bc pkg-config zlib1g-dev libgtest-dev libgmock-dev libcups2-dev libpng-dev libjpeg-dev libpappl-dev libgs-dev libqpdf-dev libsnmp-dev cups-ipp-utils
             ghostscript cups-filters cups cups-client gzip groff-base)
# KV_TEST_PACKAGES: what the tests add: sanitizer and fuzzer runtimes, memcheck,
# a browser for the web interface, the Debian packaging tools, and GnuTLS for building the PWG
# self-certification suite's ipptool.
KV_TEST_PACKAGES=(clang libclang-rt-dev valgrind strace chromium
                  debhelper devscripts dpkg-dev fakeroot lintian libbenchmark-dev libgnutls28-dev)
# The network test: a network namespace (iproute2) and an HTTP client (curl).
KV_TEST_PACKAGES+=(iproute2 curl)
# The Printer Application's soak: gdb, for a backtrace of every server thread when it hangs.
KV_TEST_PACKAGES+=(gdb)
# The bench documents (tools/bench-documents), which kvrender's tests print too: Debian's own
# documentation PDFs and poppler's page tools.
KV_TEST_PACKAGES+=(libtasn1-doc ghostscript-doc poppler-utils)
# The documents at fault of the doors' end-state tests: qpdf encrypts and empties PDFs.
KV_TEST_PACKAGES+=(qpdf)
# The test printer that answers SNMP (tests/support/snmp_printer): Net-SNMP's agent and tools.
KV_TEST_PACKAGES+=(snmpd snmp)

# Node.js with npm, for driving the browser: Debian's nodejs and npm, unless a Node.js that brings
# its own npm (as some machines have) is there already; the two cannot be installed side by side.
node_packages() {
  command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 && return 0
  echo nodejs npm
}

install_missing_packages() {
  local missing=()
  for package in "${KV_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}
