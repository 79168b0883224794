"""An export on another thread while this one keeps trying a builder on the
same scene: the builder must be refused while the export holds the scene."""

import threading
import time


def builders_during(scene, export, on_refused=None, pause=0.002):
    """Calls export() on a new thread and meanwhile scene.add_path([]) until
    the export ends or a call is refused (then on_refused() runs). Returns
    (outcome, refused): outcome holds "value", export's result, or "error",
    what it raised; refused is the refusal message, or None."""
    done = threading.Event()
    outcome = {}

    def run():
        try:
            outcome["value"] = export()
        except BaseException as e:  # reported to the caller instead of hanging the loop
            outcome["error"] = e
        finally:
            done.set()

    t = threading.Thread(target=run)
    t.start()
    refused = None
    while not done.is_set() and refused is None:
        try:
            scene.add_path([])  # a builder: needs exclusive access
        except RuntimeError as e:
            refused = str(e)
            if on_refused is not None:
                on_refused()
        time.sleep(pause)
    t.join()
    return outcome, refused
