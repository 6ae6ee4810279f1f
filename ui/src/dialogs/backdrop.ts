// Click handling of a modal's dark backdrop: a click on the backdrop closes the dialog, a click inside does not.
// A press that began inside (selecting the text of a field, say) and ends outside is no click on the backdrop.
import type { MouseEvent } from "react";

export function backdropProps(close: () => void) {
  let pressedOnBackdrop = false;
  return {
    onMouseDown: (e: MouseEvent) => {
      pressedOnBackdrop = e.target === e.currentTarget;
    },
    onClick: (e: MouseEvent) => {
      if (e.target === e.currentTarget && pressedOnBackdrop) close();
      pressedOnBackdrop = false;
    },
  };
}
