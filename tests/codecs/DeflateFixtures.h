// Raw deflate data made by Python's zlib, the reference packer of these tests.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/FileTestDir.h"

namespace qvtest {

// Runs a Python snippet that writes the bytes to sys.stdout.buffer; the bytes.
inline std::string PythonBytes(const std::string& code) {
  TTestDir dir;
  dir.Write("make.py", "import sys, zlib, random, struct\nout = sys.stdout.buffer\n" + code);
  std::string cmd = "python3 '" + dir.Sys("make.py") + "' > '" + dir.Sys("out.bin") + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << code;
  return dir.Read("out.bin");
}

// A deterministic mix of text-like and random bytes, n long, as a Python expression.
inline std::string PyPayload(int n) {
  std::string k = std::to_string(n);
  return "(lambda r: b''.join((bytes(range(251)) * 17)[:4096] if i % 3 else r.randbytes(4096) for i in range(" + k +
         " // 4096 + 1))[:" + k + "])(random.Random(7))";
}

// Raw deflate of a Python bytes expression at a level.
inline std::string PyRawDeflate(const std::string& expr, int level = 6) {
  return "c = zlib.compressobj(" + std::to_string(level) + ", zlib.DEFLATED, -15)\nout.write(c.compress(" + expr +
         ") + c.flush())\n";
}

}  // namespace qvtest
