#include "rewrite.h"

#include "console.h"
#include "messages.h"
#include "streams.h"

namespace {
void putBack(Rewrite* r) {
  if (rename(r->bakName, r->srcName) != 0) conPrint(Err_OpenFile, r->bakName);
}
}  // namespace

int rewriteOpen(Rewrite* r) {
  r->in = r->out = nullptr;
  remove(r->bakName);
  if (rename(r->srcName, r->bakName) != 0) {
    conPrint(Err_OpenFile, r->srcName);
    return 0;
  }
  r->in = dosOpen(r->bakName, "rt");
  if (!r->in) {
    conPrint(Err_OpenFile, r->bakName);
    putBack(r);
    return 0;
  }
  r->out = dosOpen(r->srcName, "wt");
  if (!r->out) {
    conPrint(Err_OpenFile, r->srcName);
    remove(r->srcName);
    putBack(r);
    fclose(r->in);
    r->in = nullptr;
    return 0;
  }
  copyFileMode(r->bakName, r->srcName);
  return 1;
}

void rewriteRestore(Rewrite* r) {
  fclose(r->out);
  remove(r->srcName);
  putBack(r);
  fclose(r->in);
  r->in = r->out = nullptr;
}

int rewriteFinish(Rewrite* r) {
  bool failed = ferror(r->out) != 0;
  if (fclose(r->out) != 0) failed = true;
  r->out = nullptr;
  if (failed) {
    conPrint(Err_WriteFile, r->srcName);
    remove(r->srcName);
    putBack(r);
    fclose(r->in);
    r->in = nullptr;
    return 0;
  }
  conPrint("\nO.K.");
  fclose(r->in);
  r->in = nullptr;
  remove(r->bakName);
  return 1;
}
