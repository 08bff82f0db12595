// The Ctrl-Break question: quit the scan with the buffers released, or redraw and go on.
#include "driver/break_question.h"

#include "extract/work_buffers.h"
#include "platform/host_names.h"
#include "ui/question_boxes.h"

namespace kx {

int16_t c_break(Run& run) {
  if (!break_box(run.con, name_for_screen(run.name_ptr), name_for_screen(run.output_filename),
                 run.num_data_recs))
    return 1;
  // The scan may already have released the buffers; release_memory skips what is gone.
  release_memory(run);
  return 0;
}

}  // namespace kx
