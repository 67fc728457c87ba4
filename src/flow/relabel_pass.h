// The working loop: every record of file 1 stamped at the label column and written, cut to the
// output limit, to file 2.
#pragma once

#include "flow/flow_state.h"

namespace typestik {

// Empties the new catalog first (an existing one has kept its bytes until now), then returns when
// the source catalog is exhausted (the flow then goes on at FinishedEnding); a failure leaves
// through the error trap, whose target the pass switches twice in every turn.
void RelabelPass(FlowVariables& flow);

}  // namespace typestik
