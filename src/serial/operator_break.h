// The operator's break: any key during the line phases stops the upload in order.
#pragma once

[[noreturn]] void OperatorBreak();

// The archive ended before any EOT: nothing more is sent, the operator is told,
// and the run ends as a break does after its Space.
[[noreturn]] void ArchiveWithoutEndMark();
