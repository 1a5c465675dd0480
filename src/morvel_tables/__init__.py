"""The former name of `morvel_analysis`, kept so that code loading the payload from it still runs."""

from morvel_analysis.tables import PAYLOAD_RESOURCE, load_payload

__all__ = ["PAYLOAD_RESOURCE", "load_payload"]
