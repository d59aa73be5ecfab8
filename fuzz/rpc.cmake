# gRPC-Web request bodies (binary and base64) through the server path, with protobuf parsing.
core_fuzz_target(rpc_grpc_web_fuzz ${CMAKE_CURRENT_LIST_DIR}/rpc_grpc_web_fuzz.cc core_rpc core_util)
